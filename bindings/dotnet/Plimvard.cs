// C# bindings for Plimvard: the five exports through P/Invoke, device buffers,
// and conversion and resize helpers that check every argument before the call.
//
// [DllImport("Plimvard")] loads libPlimvard.so on Linux (from the loader's
// path, e.g. LD_LIBRARY_PATH) and Plimvard.dll on Windows (beside the program
// or on PATH). The library is 64-bit: size_t is 64 bits, device pointers are
// opaque 64-bit handles that the host never dereferences.
using System;
using System.Runtime.InteropServices;

namespace Plimvard
{
    // The runtime's cudaError_t, value for value; any other non-zero value is
    // another of the runtime's error codes.
    public enum PlimvardError : int
    {
        Success = 0,
        InvalidValue = 1,
        MemoryAllocation = 2,
        InvalidDevicePointer = 17,
        InvalidMemcpyDirection = 21,
    }

    // The runtime's cudaMemcpyKind.
    public enum PlimvardMemcpyKind : int
    {
        HostToHost = 0,
        HostToDevice = 1,
        DeviceToHost = 2,
        DeviceToDevice = 3,
        Default = 4,
    }

    // ITU-T H.273 MatrixCoefficients codes. Any other value converts with BT.709.
    public enum ColorStandard : int
    {
        Bt709 = 1,
        Fcc = 4,
        Bt470Bg = 5,
        Bt601 = 6,
        Smpte240M = 7,
        Bt2020 = 9,
        Bt2020ConstantLuminance = 10,
    }

    // The exports exactly as include/plimvard.h declares them. The conversion
    // and the resize report nothing: a fault of their work shows as the status
    // of the next blocking copy.
    public static class NativeMethods
    {
        public const string Library = "Plimvard";

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern PlimvardError CudaMalloc(out IntPtr devPtr, UIntPtr size);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern PlimvardError CudaFree(IntPtr devPtr);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern PlimvardError CudaMemcpy(IntPtr dst, IntPtr src, UIntPtr count, PlimvardMemcpyKind kind);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void CudaNv12ToColor32(IntPtr src, int srcPitch, IntPtr dst, int dstPitch,
                                                    int width, int height, int colorStandard);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void CudaResizeNV12Batch(IntPtr src, int srcPitch, int srcWidth, int srcHeight,
                                                      IntPtr dst, int dstPitch, int dstWidth, int dstHeight,
                                                      int batchCount);
    }

    // A runtime call that returned an error.
    public class PlimvardException : Exception
    {
        public PlimvardException(string call, PlimvardError error)
            : base(call + " failed with runtime error " + (int)error + " (" + error + ")")
        {
            Error = error;
        }

        public PlimvardError Error { get; private set; }
    }

    // One device allocation, freed once by Dispose.
    public sealed class DeviceBuffer : IDisposable
    {
        // CudaMalloc's alignment, which covers every alignment the helpers need.
        public const int Alignment = 256;

        IntPtr pointer;
        readonly long length;

        public DeviceBuffer(long length)
        {
            if (length <= 0)
                throw new ArgumentOutOfRangeException("length", length, "a device buffer holds at least one byte");
            IntPtr allocated;
            Check("CudaMalloc", NativeMethods.CudaMalloc(out allocated, new UIntPtr((ulong)length)));
            if (allocated.ToInt64() % Alignment != 0)
            {
                NativeMethods.CudaFree(allocated);
                throw new InvalidOperationException("CudaMalloc returned an address that is not " + Alignment +
                                                    "-byte aligned");
            }
            pointer = allocated;
            this.length = length;
        }

        public long Length { get { return length; } }

        public bool IsDisposed { get { return pointer == IntPtr.Zero; } }

        // The device address, for calls through NativeMethods.
        public IntPtr Pointer
        {
            get
            {
                if (IsDisposed) throw new ObjectDisposedException("DeviceBuffer");
                return pointer;
            }
        }

        // Copies data[offset, offset + count) to the buffer at deviceOffset.
        public void Upload(byte[] data, int offset, int count, long deviceOffset = 0)
        {
            Copy(data, offset, count, deviceOffset, PlimvardMemcpyKind.HostToDevice);
        }

        // Copies count bytes from the buffer at deviceOffset to data[offset...].
        // The copy waits for the work queued before it, so it also reports
        // the faults of earlier conversions and resizes.
        public void Download(byte[] data, int offset, int count, long deviceOffset = 0)
        {
            Copy(data, offset, count, deviceOffset, PlimvardMemcpyKind.DeviceToHost);
        }

        // The whole buffer.
        public byte[] Download()
        {
            if (length > int.MaxValue) throw new InvalidOperationException("the buffer is larger than an array");
            var data = new byte[length];
            Download(data, 0, data.Length);
            return data;
        }

        // Frees the allocation; later calls do nothing. A failed CudaFree is
        // not reported, as Dispose must not throw.
        public void Dispose()
        {
            if (IsDisposed) return;
            IntPtr allocated = pointer;
            pointer = IntPtr.Zero;
            NativeMethods.CudaFree(allocated);
        }

        void Copy(byte[] data, int offset, int count, long deviceOffset, PlimvardMemcpyKind kind)
        {
            if (data == null) throw new ArgumentNullException("data");
            if (offset < 0 || count < 0 || count > data.Length - offset)
                throw new ArgumentOutOfRangeException("count", "offset " + offset + " and count " + count +
                                                      " do not lie inside an array of " + data.Length + " bytes");
            if (deviceOffset < 0 || count > length - deviceOffset)
                throw new ArgumentOutOfRangeException("deviceOffset", "device offset " + deviceOffset + " and count " +
                                                      count + " do not lie inside a buffer of " + length + " bytes");
            IntPtr device = new IntPtr(Pointer.ToInt64() + deviceOffset);
            GCHandle pinned = GCHandle.Alloc(data, GCHandleType.Pinned);
            try
            {
                IntPtr host = Marshal.UnsafeAddrOfPinnedArrayElement(data, offset);
                UIntPtr bytes = new UIntPtr((ulong)count);
                PlimvardError status = kind == PlimvardMemcpyKind.HostToDevice
                                           ? NativeMethods.CudaMemcpy(device, host, bytes, kind)
                                           : NativeMethods.CudaMemcpy(host, device, bytes, kind);
                Check("CudaMemcpy", status);
            }
            finally
            {
                pinned.Free();
            }
        }

        static void Check(string call, PlimvardError status)
        {
            if (status != PlimvardError.Success) throw new PlimvardException(call, status);
        }
    }

    // The conversion and the resize on device buffers, each argument checked
    // against the library's preconditions and launch limits first: a call that
    // returns has queued work that stays inside both buffers, one that throws
    // ArgumentException has not touched the library. Both return before the
    // work is done; Download waits for it.
    public static class Frames
    {
        // Rows of one launch grid, and the largest texture view of the source stack.
        const long MaxGridRows = 65535;
        const long MaxViewRows = 65000;
        const long MaxViewWidth = 131072;
        const long MaxViewPitch = 1L << 21;

        // Converts one NV12 frame (height luma rows, then height / 2 rows of
        // U, V pairs, all at srcPitch) into height rows of width RGBA pixels
        // (bytes R, G, B, 255) at dstPitch. An odd last column or row stays unwritten.
        public static void Nv12ToRgba32(DeviceBuffer src, int srcPitch, DeviceBuffer dst, int dstPitch,
                                        int width, int height, ColorStandard standard)
        {
            Buffers(src, dst);
            Positive("width", width);
            Positive("height", height);
            Require(height <= 4 * MaxGridRows, "height " + height + " is more than the " + 4 * MaxGridRows +
                                               " rows one conversion launch covers");
            Require(srcPitch >= width && srcPitch % 2 == 0,
                    "srcPitch " + srcPitch + " must be even and at least the width, " + width);
            Require(dstPitch >= 4L * width && dstPitch % 8 == 0,
                    "dstPitch " + dstPitch + " must be a multiple of 8 and at least 4 * width, " + 4L * width);
            Require((long)height * srcPitch < 1L << 31 && (long)height * dstPitch < 1L << 31,
                    "height * srcPitch and height * dstPitch must stay below 2^31");
            Fits("src", src, (long)(height + height / 2) * srcPitch, "height + height / 2 rows of srcPitch bytes");
            Fits("dst", dst, (long)height * dstPitch, "height rows of dstPitch bytes");
            NativeMethods.CudaNv12ToColor32(src.Pointer, srcPitch, dst.Pointer, dstPitch, width, height, (int)standard);
        }

        // Resizes batchCount NV12 frames stacked in src (each srcHeight luma rows,
        // then (srcHeight + 1) / 2 chroma rows, at srcPitch) into batchCount
        // frames stacked in dst (each dstHeight + dstHeight / 2 rows at dstPitch),
        // by nearest-neighbour sampling. An odd last column or row stays unwritten.
        public static void ResizeNv12Batch(DeviceBuffer src, int srcPitch, int srcWidth, int srcHeight,
                                           DeviceBuffer dst, int dstPitch, int dstWidth, int dstHeight,
                                           int batchCount)
        {
            Buffers(src, dst);
            Require(!ReferenceEquals(src, dst), "src and dst must be different buffers");
            Require(srcWidth >= 2 && srcWidth <= MaxViewWidth,
                    "srcWidth " + srcWidth + " must lie between 2 and " + MaxViewWidth);
            Positive("srcHeight", srcHeight);
            Positive("dstWidth", dstWidth);
            Positive("dstHeight", dstHeight);
            Positive("batchCount", batchCount);
            Require(srcPitch >= srcWidth && srcPitch % 32 == 0 && srcPitch <= MaxViewPitch,
                    "srcPitch " + srcPitch + " must be a multiple of 32, at least srcWidth, " + srcWidth +
                    ", and at most " + MaxViewPitch);
            Require(dstPitch >= dstWidth && dstPitch % 2 == 0,
                    "dstPitch " + dstPitch + " must be even and at least dstWidth, " + dstWidth);
            long sourceFrameRows = srcHeight + (srcHeight + 1L) / 2;
            Require(sourceFrameRows * batchCount <= MaxViewRows,
                    batchCount + " frames of " + sourceFrameRows + " rows make a source stack of more than " +
                    MaxViewRows + " rows");
            Require(dstHeight / 2 / 32 + 1 <= MaxGridRows,
                    "dstHeight " + dstHeight + " needs more block rows than a launch may have");
            long frameBytes = (dstHeight + dstHeight / 2L) * dstPitch;
            Require(frameBytes < 1L << 31, "a destination frame of " + frameBytes + " bytes must stay below 2^31");
            Fits("src", src, sourceFrameRows * batchCount * srcPitch, batchCount + " frames of " + sourceFrameRows +
                                                                      " rows of srcPitch bytes");
            Fits("dst", dst, frameBytes * batchCount, batchCount + " frames of dstHeight + dstHeight / 2 rows of " +
                                                      "dstPitch bytes");
            NativeMethods.CudaResizeNV12Batch(src.Pointer, srcPitch, srcWidth, srcHeight, dst.Pointer, dstPitch,
                                              dstWidth, dstHeight, batchCount);
        }

        static void Buffers(DeviceBuffer src, DeviceBuffer dst)
        {
            if (src == null) throw new ArgumentNullException("src");
            if (dst == null) throw new ArgumentNullException("dst");
            if (src.IsDisposed || dst.IsDisposed) throw new ObjectDisposedException("DeviceBuffer");
        }

        static void Positive(string name, int value)
        {
            if (value < 1) throw new ArgumentOutOfRangeException(name, value, name + " must be at least 1");
        }

        static void Fits(string name, DeviceBuffer buffer, long bytes, string what)
        {
            if (buffer.Length < bytes)
                throw new ArgumentException(name + " holds " + buffer.Length + " bytes, less than the " + bytes +
                                            " of " + what);
        }

        static void Require(bool condition, string message)
        {
            if (!condition) throw new ArgumentException(message);
        }
    }
}
