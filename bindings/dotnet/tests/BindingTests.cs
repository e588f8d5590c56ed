// Tests of the C# bindings against the built library: every case the C
// suites check, compared byte for byte with the reference models' bytes
// (exported to FIXTURES by export_fixtures), hand-computed frames, and bad
// arguments that must throw before anything is written.
//
// Usage: mono BindingTests.exe FIXTURES HEADER (include/plimvard.h)
using System;
using System.Collections.Generic;
using System.IO;
using System.Runtime.InteropServices;
using System.Text.RegularExpressions;
using Plimvard;

static class BindingTests
{
    // What a destination holds before a call; the fixtures' expected bytes assume it.
    const byte Fill = 0xA5;
    // Bytes past the destination's payload that must stay Fill.
    const int Guard = 256;

    static int failures;

    static int Main(string[] args)
    {
        if (args.Length != 2)
        {
            Console.Error.WriteLine("usage: BindingTests.exe FIXTURES HEADER");
            return 2;
        }
        var tests = new List<KeyValuePair<string, Action>>();
        tests.Add(Test("every fixture case matches the reference bytes", () => FixtureCases(args[0])));
        tests.Add(Test("the enums have the values of the header", () => EnumsMatchTheHeader(args[1])));
        tests.Add(Test("a black and a white frame give exact pixels", BlackAndWhite));
        tests.Add(Test("the worked example reduces two frames", WorkedResizeExample));
        tests.Add(Test("conversion arguments are checked before the call", BadConversionArguments));
        tests.Add(Test("resize arguments are checked before the call", BadResizeArguments));
        tests.Add(Test("device buffers copy inside their bounds and free once", BufferBounds));
        tests.Add(Test("the memory exports hand the runtime's statuses back", MemoryStatuses));
        tests.Add(Test("a kernel fault is reported by the next download", KernelFaultReachesTheNextDownload));
        foreach (var test in tests)
        {
            try
            {
                test.Value();
                Console.WriteLine("ok   " + test.Key);
            }
            catch (Exception e)
            {
                failures++;
                Console.WriteLine("FAIL " + test.Key + ": " + e);
            }
        }
        Console.WriteLine(failures == 0 ? "all " + tests.Count + " tests passed"
                                        : failures + " of " + tests.Count + " tests failed");
        return failures == 0 ? 0 : 1;
    }

    static KeyValuePair<string, Action> Test(string name, Action body)
    {
        return new KeyValuePair<string, Action>(name, body);
    }

    // A device buffer of `payload` bytes and a guard, all Fill.
    static DeviceBuffer Destination(long payload)
    {
        return Filled(payload + Guard);
    }

    static DeviceBuffer Source(byte[] bytes)
    {
        var buffer = new DeviceBuffer(bytes.Length);
        buffer.Upload(bytes, 0, bytes.Length);
        return buffer;
    }

    // The destination holds `expected`, then an untouched guard.
    static void ExpectBytes(string what, DeviceBuffer dst, byte[] expected)
    {
        byte[] actual = dst.Download();
        if (actual.Length != expected.Length + Guard)
            throw new Exception(what + ": destination of " + actual.Length + " bytes, not " + (expected.Length + Guard));
        for (int i = 0; i < actual.Length; ++i)
        {
            byte want = i < expected.Length ? expected[i] : Fill;
            if (actual[i] != want)
                throw new Exception(what + ": byte " + i + (i < expected.Length ? "" : " (guard)") + " is " +
                                    actual[i] + ", not " + want);
        }
    }

    static void FixtureCases(string dir)
    {
        int cases = 0;
        foreach (string line in File.ReadAllLines(Path.Combine(dir, "manifest.txt")))
        {
            string[] f = line.Split(' ');
            int[] n = new int[f.Length - 2];
            for (int i = 0; i < n.Length; ++i) n[i] = int.Parse(f[i + 2]);
            byte[] source = File.ReadAllBytes(Path.Combine(dir, f[1] + ".src"));
            byte[] expected = File.ReadAllBytes(Path.Combine(dir, f[1] + ".expected"));
            using (DeviceBuffer src = Source(source))
            using (DeviceBuffer dst = Destination(expected.Length))
            {
                if (f[0] == "convert")
                    Frames.Nv12ToRgba32(src, n[2], dst, n[3], n[0], n[1], (ColorStandard)n[4]);
                else
                    Frames.ResizeNv12Batch(src, n[2], n[0], n[1], dst, n[5], n[3], n[4], n[6]);
                ExpectBytes(line, dst, expected);
            }
            ++cases;
        }
        if (cases < 40) throw new Exception("only " + cases + " fixture cases found in " + dir);
    }

    static void EnumsMatchTheHeader(string header)
    {
        // Decimal values only: the enums' hexadecimal range markers are no codes.
        var declared = new Dictionary<string, int>();
        foreach (Match m in Regex.Matches(File.ReadAllText(header), @"\b(Plimvard\w+) = (\d+)\b"))
            declared[m.Groups[1].Value] = int.Parse(m.Groups[2].Value);
        var bound = new Dictionary<string, int>();
        foreach (PlimvardError e in Enum.GetValues(typeof(PlimvardError)))
            bound[(e == PlimvardError.Success ? "Plimvard" : "PlimvardError") + e] = (int)e;
        foreach (PlimvardMemcpyKind k in Enum.GetValues(typeof(PlimvardMemcpyKind)))
            bound["PlimvardMemcpy" + k] = (int)k;
        if (bound.Count != declared.Count) throw new Exception(bound.Count + " members bound, " + declared.Count + " declared");
        foreach (var member in bound)
        {
            int value;
            if (!declared.TryGetValue(member.Key, out value) || value != member.Value)
                throw new Exception(member.Key + " = " + member.Value + " is not declared so in " + header);
        }
    }

    // Y 16 with neutral chroma is black, Y 235 white, under every standard.
    static void BlackAndWhite()
    {
        const int width = 6, height = 4, pitch = 6, dstPitch = 24;
        foreach (ColorStandard standard in Enum.GetValues(typeof(ColorStandard)))
            foreach (byte luma in new byte[] { 16, 235 })
            {
                byte[] frame = new byte[pitch * (height + height / 2)];
                for (int i = 0; i < frame.Length; ++i) frame[i] = i < pitch * height ? luma : (byte)128;
                byte[] expected = new byte[dstPitch * height];
                byte level = luma == 16 ? (byte)0 : (byte)255;
                for (int i = 0; i < expected.Length; ++i) expected[i] = i % 4 == 3 ? (byte)255 : level;
                using (DeviceBuffer src = Source(frame))
                using (DeviceBuffer dst = Destination(expected.Length))
                {
                    Frames.Nv12ToRgba32(src, pitch, dst, dstPitch, width, height, standard);
                    ExpectBytes(standard + " luma " + luma, dst, expected);
                }
            }
    }

    // Two 4x4 frames, pitch 32, to 2x2: the top-left sample of every 2x2 block.
    static void WorkedResizeExample()
    {
        byte[] stack = new byte[2 * 6 * 32];
        for (int b = 0; b < 2; ++b)
            for (int row = 0; row < 6; ++row)
                for (int column = 0; column < 4; ++column)
                    stack[(6 * b + row) * 32 + column] =
                        (byte)(16 * b + (row < 4 ? 4 * row : 100 + 4 * (row - 4)) + column);
        using (DeviceBuffer src = Source(stack))
        using (DeviceBuffer dst = Destination(12))
        {
            Frames.ResizeNv12Batch(src, 32, 4, 4, dst, 2, 2, 2, 2);
            ExpectBytes("worked example", dst, new byte[] { 0, 2, 8, 10, 100, 101, 16, 18, 24, 26, 116, 117 });
        }
    }

    static DeviceBuffer Filled(long length)
    {
        var buffer = new DeviceBuffer(length);
        var fill = new byte[length];
        for (int i = 0; i < fill.Length; ++i) fill[i] = Fill;
        buffer.Upload(fill, 0, fill.Length);
        return buffer;
    }

    static void ExpectUntouched(string what, DeviceBuffer buffer)
    {
        byte[] bytes = buffer.Download();
        for (int i = 0; i < bytes.Length; ++i)
            if (bytes[i] != Fill) throw new Exception(what + ": byte " + i + " was written");
    }

    // `call` must throw `T` whose message names `words`, and leave `dst` as it was.
    static void Rejected<T>(string what, DeviceBuffer dst, string words, Action call) where T : Exception
    {
        try
        {
            call();
        }
        catch (T e)
        {
            if (!e.Message.Contains(words))
                throw new Exception(what + ": message \"" + e.Message + "\" does not mention \"" + words + "\"");
            ExpectUntouched(what, dst);
            return;
        }
        throw new Exception(what + ": no " + typeof(T).Name);
    }

    static void BadConversionArguments()
    {
        // A valid 8x4 frame (srcPitch 8, dstPitch 32), then one wrong argument at a time:
        // srcPitch, dstPitch, width, height.
        var cases = new[]
        {
            new { What = "zero width", Args = new[] { 8, 32, 0, 4 }, Words = "width must be at least 1" },
            new { What = "negative height", Args = new[] { 8, 32, 8, -4 }, Words = "height must be at least 1" },
            new { What = "odd source pitch", Args = new[] { 9, 32, 8, 4 }, Words = "srcPitch 9" },
            new { What = "source pitch below the width", Args = new[] { 6, 32, 8, 4 }, Words = "srcPitch 6" },
            new { What = "destination pitch not a multiple of 8", Args = new[] { 8, 36, 8, 4 }, Words = "dstPitch 36" },
            new { What = "destination pitch below 4 * width", Args = new[] { 8, 24, 8, 4 }, Words = "dstPitch 24" },
            new { What = "source buffer too short", Args = new[] { 8, 32, 8, 6 }, Words = "src holds 48 bytes" },
            new { What = "destination buffer too short", Args = new[] { 8, 40, 8, 4 }, Words = "dst holds 128 bytes" },
            new { What = "more rows than a launch covers", Args = new[] { 8, 32, 8, 262141 }, Words = "262140" },
            new { What = "height * pitch past 2^31", Args = new[] { 1 << 24, 32, 8, 128 }, Words = "2^31" },
        };
        using (DeviceBuffer src = Source(new byte[8 * 6]))
        using (DeviceBuffer dst = Filled(32 * 4))
        {
            foreach (var c in cases)
            {
                int[] a = c.Args;
                Rejected<ArgumentException>(c.What, dst, c.Words,
                    () => Frames.Nv12ToRgba32(src, a[0], dst, a[1], a[2], a[3], ColorStandard.Bt709));
            }
            Rejected<ArgumentNullException>("no source", dst, "src",
                () => Frames.Nv12ToRgba32(null, 8, dst, 32, 8, 4, ColorStandard.Bt709));
            var freed = new DeviceBuffer(48);
            freed.Dispose();
            Rejected<ObjectDisposedException>("a freed source", dst, "DeviceBuffer",
                () => Frames.Nv12ToRgba32(freed, 8, dst, 32, 8, 4, ColorStandard.Bt709));
            // The call the cases break is valid and writes every byte.
            Frames.Nv12ToRgba32(src, 8, dst, 32, 8, 4, ColorStandard.Bt709);
            if (Array.IndexOf(dst.Download(), Fill) >= 0) throw new Exception("the valid call left bytes unwritten");
        }
    }

    static void BadResizeArguments()
    {
        // The worked example's two 4x4 frames to 2x2 is valid; one wrong argument at a time:
        // srcPitch, srcWidth, srcHeight, dstPitch, dstWidth, dstHeight, batchCount.
        var cases = new[]
        {
            new { What = "source width 1", Args = new[] { 32, 1, 4, 2, 2, 2, 2 }, Words = "srcWidth 1" },
            new { What = "source wider than a view", Args = new[] { 32, 131073, 4, 2, 2, 2, 2 }, Words = "131072" },
            new { What = "zero source height", Args = new[] { 32, 4, 0, 2, 2, 2, 2 }, Words = "srcHeight must be at least 1" },
            new { What = "zero destination width", Args = new[] { 32, 4, 4, 2, 0, 2, 2 }, Words = "dstWidth must be at least 1" },
            new { What = "negative destination height", Args = new[] { 32, 4, 4, 2, 2, -2, 2 }, Words = "dstHeight must be at least 1" },
            new { What = "no frames", Args = new[] { 32, 4, 4, 2, 2, 2, 0 }, Words = "batchCount must be at least 1" },
            new { What = "source pitch not a multiple of 32", Args = new[] { 48, 4, 4, 2, 2, 2, 2 }, Words = "srcPitch 48" },
            new { What = "source pitch past a view's", Args = new[] { 1 << 22, 4, 4, 2, 2, 2, 2 }, Words = "srcPitch 4194304" },
            new { What = "odd destination pitch", Args = new[] { 32, 4, 4, 3, 2, 2, 2 }, Words = "dstPitch 3" },
            new { What = "destination pitch below its width", Args = new[] { 32, 4, 4, 2, 4, 2, 2 }, Words = "dstPitch 2" },
            new { What = "source stack past 65000 rows", Args = new[] { 32, 4, 43334, 2, 2, 2, 1 }, Words = "65000" },
            new { What = "more frames than the source holds", Args = new[] { 32, 4, 4, 2, 2, 2, 3 }, Words = "src holds 384 bytes" },
            new { What = "destination buffer too short", Args = new[] { 32, 4, 4, 2, 2, 4, 2 }, Words = "dst holds 12 bytes" },
            new { What = "more block rows than a launch", Args = new[] { 32, 4, 4, 2, 2, 4194240, 1 }, Words = "block rows" },
            new { What = "destination frame past 2^31", Args = new[] { 32, 4, 4, 1 << 20, 2, 2048, 1 }, Words = "2^31" },
        };
        using (DeviceBuffer src = Source(new byte[2 * 6 * 32]))
        using (DeviceBuffer dst = Filled(12))
        {
            foreach (var c in cases)
            {
                int[] a = c.Args;
                Rejected<ArgumentException>(c.What, dst, c.Words,
                    () => Frames.ResizeNv12Batch(src, a[0], a[1], a[2], dst, a[3], a[4], a[5], a[6]));
            }
            Rejected<ArgumentException>("source and destination in one buffer", dst, "different buffers",
                () => Frames.ResizeNv12Batch(dst, 32, 2, 2, dst, 2, 2, 2, 1));
            Frames.ResizeNv12Batch(src, 32, 4, 4, dst, 2, 2, 2, 2);
            if (Array.IndexOf(dst.Download(), Fill) >= 0) throw new Exception("the valid call left bytes unwritten");
        }
    }

    static void BufferBounds()
    {
        byte[] data = { 1, 2, 3, 4, 5, 6, 7, 8 };
        using (DeviceBuffer buffer = Filled(16))
        {
            Rejected<ArgumentOutOfRangeException>("an empty buffer", buffer, "at least one byte",
                                                  () => new DeviceBuffer(0));
            Rejected<ArgumentOutOfRangeException>("past the array", buffer, "inside an array of 8 bytes",
                                                  () => buffer.Upload(data, 4, 5));
            Rejected<ArgumentOutOfRangeException>("a negative count", buffer, "inside an array",
                                                  () => buffer.Upload(data, 0, -1));
            Rejected<ArgumentOutOfRangeException>("past the buffer", buffer, "inside a buffer of 16 bytes",
                                                  () => buffer.Upload(data, 0, 8, 9));
            Rejected<ArgumentOutOfRangeException>("before the buffer", buffer, "inside a buffer",
                                                  () => buffer.Upload(data, 0, 8, -1));
            buffer.Upload(data, 2, 6, 10);
            var back = new byte[8];
            buffer.Download(back, 1, 6, 10);
            var expected = new byte[] { 0, 3, 4, 5, 6, 7, 8, 0 };
            for (int i = 0; i < 8; ++i)
                if (back[i] != expected[i]) throw new Exception("downloaded byte " + i + " is " + back[i]);
            buffer.Dispose();
            buffer.Dispose();
            if (!buffer.IsDisposed) throw new Exception("Dispose left the buffer live");
            try
            {
                buffer.Upload(data, 0, 8);
                throw new Exception("an upload to a freed buffer was accepted");
            }
            catch (ObjectDisposedException)
            {
            }
        }
        try
        {
            new DeviceBuffer(1L << 50);
            throw new Exception("a 2^50-byte allocation succeeded");
        }
        catch (PlimvardException e)
        {
            if (e.Error != PlimvardError.MemoryAllocation) throw new Exception("allocation failed with " + e.Error);
        }
    }

    static void MemoryStatuses()
    {
        IntPtr device;
        if (NativeMethods.CudaMalloc(out device, new UIntPtr(512)) != PlimvardError.Success)
            throw new Exception("CudaMalloc failed");
        var host = new byte[1024];
        var handle = System.Runtime.InteropServices.GCHandle.Alloc(host, System.Runtime.InteropServices.GCHandleType.Pinned);
        try
        {
            IntPtr h = handle.AddrOfPinnedObject();
            Expect("a copy inside the allocation", PlimvardError.Success,
                   NativeMethods.CudaMemcpy(h, device, new UIntPtr(512), PlimvardMemcpyKind.DeviceToHost));
            Expect("an unknown direction", PlimvardError.InvalidMemcpyDirection,
                   NativeMethods.CudaMemcpy(h, device, new UIntPtr(512), (PlimvardMemcpyKind)7));
            Expect("a copy past the allocation", PlimvardError.InvalidValue,
                   NativeMethods.CudaMemcpy(h, device, new UIntPtr(513 + 4096), PlimvardMemcpyKind.DeviceToHost));
        }
        finally
        {
            handle.Free();
        }
        Expect("the first free", PlimvardError.Success, NativeMethods.CudaFree(device));
        Expect("a second free", PlimvardError.InvalidValue, NativeMethods.CudaFree(device));
    }

    static void Expect(string what, PlimvardError expected, PlimvardError actual)
    {
        if (actual != expected) throw new Exception(what + " returned " + actual + ", not " + expected);
    }

    // The CPU backend's runtime, already loaded with the library: a kernel
    // fault stands for the whole process until the device is reset, as on a GPU.
    [DllImport("libplimvard_cpurt.so.0.1", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
    static extern int cudaDeviceReset();

    // The unchecked export with a misaligned destination: the kernel's fault
    // is not lost, every later blocking copy reports it until a reset.
    static void KernelFaultReachesTheNextDownload()
    {
        using (DeviceBuffer src = Source(new byte[8 * 6]))
        using (DeviceBuffer dst = Filled(32 * 4 + 8))
        {
            NativeMethods.CudaNv12ToColor32(src.Pointer, 8, new IntPtr(dst.Pointer.ToInt64() + 4), 32, 8, 4, 1);
            for (int attempt = 0; attempt < 2; ++attempt)
            {
                try
                {
                    dst.Download();
                    throw new Exception("the fault was not reported at download " + attempt);
                }
                catch (PlimvardException e)
                {
                    const int misalignedAddress = 716;
                    if ((int)e.Error != misalignedAddress) throw new Exception("the fault was reported as " + e.Error);
                }
            }
            if (cudaDeviceReset() != 0) throw new Exception("the device reset failed");
            ExpectUntouched("after the fault", dst);
        }
    }
}
