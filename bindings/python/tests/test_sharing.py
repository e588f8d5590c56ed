"""Device memory shared with other libraries without a copy: DeviceBuffers
read through DLPack, and arrays of other libraries (small fakes that show
only one interface) taken by the conversion and the resize, every malformed
description refused before the library is called."""
import ctypes
import gc

import numpy as np
import pytest

import models
import plimvard
from device import FILL, filled_buffer
from plimvard import DeviceBuffer

def allocated(pointer):
    """Whether the CPU stand-in, loaded with the library, holds an allocation at `pointer`."""
    plimvard.library()
    find = ctypes.CDLL("libplimvard_cpurt.so.0.1").cpurtFindAllocation
    find.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_size_t), ctypes.POINTER(ctypes.c_size_t)]
    start, size = ctypes.c_size_t(), ctypes.c_size_t()
    return bool(find(pointer, ctypes.byref(start), ctypes.byref(size)))


class CudaArrayOnly:
    """Shows device memory through __cuda_array_interface__ alone, as a decoder's frame object does."""

    def __init__(self, interface):
        self.__cuda_array_interface__ = interface


MISSING = object()  # a key left out of an interface


def interface(pointer, shape, strides=None, changes=()):
    described = {"shape": shape, "typestr": "|u1", "data": (pointer, False), "strides": strides, "version": 3}
    described.update(changes)
    return {key: value for key, value in described.items() if value is not MISSING}


class DLPackOnly:
    """Shows an array through __dlpack__ and __dlpack_device__ alone, as a
    producer from before DLPack 1.0 does: no max_version, an unversioned capsule."""

    def __init__(self, array, device=None, capsule=None):
        self._array, self._device, self._capsule = array, device, capsule

    def __dlpack__(self, stream=None):
        return self._capsule if self._capsule is not None else self._array.__dlpack__(stream=stream)

    def __dlpack_device__(self):
        return self._device or self._array.__dlpack_device__()


def nv12_frame(width, height, pitch, seed):
    return np.random.default_rng(seed).integers(0, 256, (height + height // 2, pitch), dtype=np.uint8)


# --- DeviceBuffers seen by NumPy


def test_numpy_shares_the_memory_of_a_buffer_and_of_its_views():
    with DeviceBuffer(96) as buffer:
        buffer.upload(np.arange(96, dtype=np.uint8))
        whole = np.from_dlpack(buffer)
        assert whole.shape == (96,) and whole.dtype == np.uint8 and whole.flags.writeable
        whole[3] = 200
        assert buffer.download(1, offset=3)[0] == 200, "a write through NumPy did not reach the buffer"
        buffer.upload(b"\x07", offset=5)
        assert whole[5] == 7, "an upload did not reach the NumPy array"
        frame = np.from_dlpack(buffer.view((3, 16), offset=32))  # an NV12 frame, height 2, pitch 16
        pixels = np.from_dlpack(buffer.view((2, 4, 4), offset=64))  # RGBA, height 2, pitch 16
        assert frame.shape == (3, 16) and pixels.shape == (2, 4, 4)
        assert frame.ctypes.data == buffer.pointer + 32 and pixels.ctypes.data == buffer.pointer + 64
        np.testing.assert_array_equal(pixels.reshape(-1), np.arange(64, 96))


def test_an_unversioned_capsule_shares_the_memory_too():
    with DeviceBuffer(16) as buffer:
        old = np.from_dlpack(DLPackOnly(buffer))  # NumPy makes such an array read-only
        assert old.ctypes.data == buffer.pointer
        buffer.upload(np.arange(16, dtype=np.uint8))
        np.testing.assert_array_equal(old, np.arange(16))


def test_the_buffer_tells_its_device_and_offers_no_cuda_interface_on_the_cpu_backend():
    with DeviceBuffer(16) as buffer:
        assert buffer.__dlpack_device__() == (1, 0)  # kDLCPU: the CPU backend's device memory is host memory
        assert buffer.view(16).__dlpack_device__() == (1, 0)
        assert not hasattr(buffer, "__cuda_array_interface__")
        assert not hasattr(buffer.view(16), "__cuda_array_interface__")


@pytest.mark.parametrize("request_, words", [
    ({"copy": True}, "copy=True"),
    ({"stream": 1}, "stream must be None"),
    ({"dl_device": (2, 0)}, r"not \(2, 0\)"),
])
def test_requests_a_buffer_cannot_meet_are_refused(request_, words):
    with DeviceBuffer(16) as buffer, pytest.raises(BufferError, match=words):
        buffer.__dlpack__(**request_)


def test_views_must_lie_inside_their_buffer():
    with DeviceBuffer(64) as buffer:
        for shape, offset, words in [((5, 16), 0, "count 80"), ((16,), 56, "offset 56"), ((4, 0), 0, "at least 1")]:
            with pytest.raises(ValueError, match=words):
                buffer.view(shape, offset)
    with pytest.raises(ValueError, match="closed"):
        np.from_dlpack(buffer)


def test_what_numpy_holds_keeps_the_allocation_until_it_is_released():
    buffer = DeviceBuffer(32)
    buffer.upload(np.arange(32, dtype=np.uint8))
    pointer = buffer.pointer
    array, view, capsule = np.from_dlpack(buffer), buffer.view((2, 16)), buffer.__dlpack__()
    buffer.close()
    assert buffer.closed and allocated(pointer), "closed while NumPy, a view and a capsule still show it"
    np.testing.assert_array_equal(array, np.arange(32))
    np.testing.assert_array_equal(np.from_dlpack(view)[1], np.arange(16, 32))
    del array, view
    gc.collect()
    assert allocated(pointer), "the capsule nobody took still shows the allocation"
    del capsule
    gc.collect()
    assert not allocated(pointer), "the last holder did not free the allocation"


# --- Arrays of other libraries into the conversion and the resize


def test_a_conversion_between_numpy_views_of_device_memory_is_read_in_place():
    width, height = 64, 4
    nv12 = nv12_frame(width, height, width, seed=3)
    with DeviceBuffer(nv12.size) as src, DeviceBuffer(height * width * 4) as dst:
        frame, pixels = np.from_dlpack(src.view(nv12.shape)), np.from_dlpack(dst.view((height, width, 4)))
        frame[...] = nv12  # written through NumPy, no upload
        plimvard.nv12_to_rgba32_device(frame, width, pixels, 4 * width, width, height, plimvard.ColorStandard.BT601)
        np.testing.assert_array_equal(pixels, models.convert(nv12, width, height, 6, np.zeros_like(pixels)))


def test_a_cuda_array_and_a_dlpack_array_with_pitched_rows_are_taken():
    # A decoder's frame with rows 128 bytes apart, 100 wide; RGBA rows 448 apart, 100 pixels wide.
    width, height, src_pitch, dst_pitch = 100, 6, 128, 448
    nv12 = nv12_frame(width, height, src_pitch, seed=11)
    with DeviceBuffer(nv12.size) as src, filled_buffer(height * dst_pitch) as dst:
        src.upload(nv12)
        frame = CudaArrayOnly(interface(src.pointer, (height + height // 2, width), (src_pitch, 1)))
        pixels = DLPackOnly(np.from_dlpack(dst.view((height, dst_pitch // 4, 4)))[:, :width])
        plimvard.nv12_to_rgba32_device(frame, src_pitch, pixels, dst_pitch, width, height)
        written = dst.download().reshape(height, dst_pitch)
    expected = np.full((height, dst_pitch), FILL, dtype=np.uint8)
    models.convert(nv12, width, height, 1, expected[:, : 4 * width].reshape(height, width, 4))
    np.testing.assert_array_equal(written, expected)


def test_a_resize_between_arrays_of_other_libraries_matches_the_host_form():
    frames = np.random.default_rng(5).integers(0, 256, (3, 12, 16), dtype=np.uint8)  # three 16x8 frames
    expected = plimvard.resize_nv12_frames(frames, 6, 4)
    with DeviceBuffer(frames.size * 2) as src, filled_buffer(expected.size) as dst:
        stack = np.from_dlpack(src.view((3, 12, 32)))  # pitch 32, the texture views' unit
        stack[:, :, :16] = frames
        source = CudaArrayOnly(interface(src.pointer, (3, 12, 16), (12 * 32, 32, 1)))
        plimvard.resize_nv12_batch(source, 32, 16, 8, DLPackOnly(np.from_dlpack(dst)), 6, 6, 4, 3)
        np.testing.assert_array_equal(dst.download().reshape(expected.shape), expected)


def test_views_of_one_buffer_may_be_source_and_destination_unless_they_overlap():
    with DeviceBuffer(2048) as buffer:
        buffer.upload(np.zeros(2048, dtype=np.uint8))
        plimvard.resize_nv12_batch(buffer.view((6, 32)), 32, 4, 4, buffer.view(12, offset=1024), 2, 2, 2, 1)
        with pytest.raises(ValueError, match="different buffers"):
            plimvard.resize_nv12_batch(buffer.view((6, 32)), 32, 4, 4, buffer.view(12, offset=160), 2, 2, 2, 1)


# The valid 8x4 conversion of an NV12 frame at src_pitch 8 into a 32-byte
# pitch, its source shown through __cuda_array_interface__ with one thing
# wrong: (the changed keys, or a named case), the error, words of its message.
MALFORMED_SOURCES = {
    "float32 typestr": ({"typestr": "<f4"}, TypeError, "src must hold uint8 bytes, not typestr '<f4'"),
    "typestr that is no type": ({"typestr": "bytes"}, ValueError, "typestr 'bytes'"),
    "newer version": ({"version": 4}, ValueError, "version 4"),
    "no version": ({"version": MISSING}, ValueError, "version None"),
    "shape as a list": ({"shape": [6, 8]}, ValueError, r"shape \[6, 8\]"),
    "strides of another rank": ({"strides": (8,)}, ValueError, "do not describe an array"),
    "bytes of a row not contiguous": ({"shape": (6, 4), "strides": (8, 2)}, ValueError, "not contiguous"),
    "rows that overlap": ({"shape": (12, 8), "strides": (4, 1)}, ValueError, "do not overlap"),
    "rows in decreasing order": ({"strides": (-8, 1)}, ValueError, "increasing order"),
    "rows at another pitch": ({"shape": (3, 8), "strides": (16, 1)}, ValueError, "16 bytes apart, not the src_pitch"),
    "no bytes": ({"shape": (0, 8)}, ValueError, "holds no bytes"),
    "data without read-only flag": ({"data": 1 << 40}, ValueError, "not a \\(pointer, read-only\\) pair"),
    "a mask": ({"mask": CudaArrayOnly({})}, ValueError, "mask"),
    "stream 0": ({"stream": 0}, ValueError, "stream 0"),
    "host memory": ("host", ValueError, "src is not device memory"),
    "past the allocation's end": ("past the end", ValueError, "src is not device memory"),
    "not a dict": ("a tuple", ValueError, "is a tuple, not a dict"),
}


def _source_interface(case, src, host):
    if case == "host":
        return interface(host.ctypes.data, (6, 8))
    if case == "past the end":
        return interface(src.pointer + 8, (6, 8))
    if case == "a tuple":
        return tuple(interface(src.pointer, (6, 8)).items())
    return interface(src.pointer, (6, 8), changes=case)


@pytest.mark.parametrize("case, error, words", MALFORMED_SOURCES.values(), ids=MALFORMED_SOURCES.keys())
def test_a_malformed_cuda_array_interface_is_refused_before_the_call(case, error, words):
    host = np.zeros((6, 8), dtype=np.uint8)
    with DeviceBuffer(48) as src, filled_buffer(128) as dst:
        src.upload(host)
        with pytest.raises(error, match=words):
            plimvard.nv12_to_rgba32_device(CudaArrayOnly(_source_interface(case, src, host)), 8, dst, 32, 8, 4)
        assert (dst.download() == FILL).all()
        plimvard.nv12_to_rgba32_device(CudaArrayOnly(interface(src.pointer, (6, 8))), 8, dst, 32, 8, 4)
        assert not (dst.download() == FILL).any(), "the interface the cases break is not valid"


def _capsule_of_version(buffer, major):
    capsule = buffer.__dlpack__(max_version=(1, 0))
    get_pointer = ctypes.PyDLL(ctypes.pythonapi._name, handle=ctypes.pythonapi._handle).PyCapsule_GetPointer
    get_pointer.argtypes, get_pointer.restype = [ctypes.py_object, ctypes.c_char_p], ctypes.c_void_p
    ctypes.c_uint32.from_address(get_pointer(capsule, b"dltensor_versioned")).value = major  # version.major
    return capsule


def _used_capsule(buffer):
    capsule = buffer.__dlpack__()
    np.from_dlpack(DLPackOnly(None, (1, 0), capsule))  # NumPy takes it: renamed "used_dltensor"
    return capsule


def _read_only(dst):
    array = np.from_dlpack(dst)
    array.flags.writeable = False
    return array


# Destinations given through DLPack with one thing wrong.
MALFORMED_DESTINATIONS = {
    "on a CUDA device": (lambda dst: DLPackOnly(np.from_dlpack(dst), device=(2, 0)), ValueError,
                         "dst lies on kDLCUDA 0; the cpu backend works on kDLCPU 0"),
    "uint16 elements": (lambda dst: np.from_dlpack(dst).view(np.uint16), TypeError,
                        r"dst must hold uint8 bytes, not DLPack dtype \(code 1, 16 bits"),
    "read-only": (_read_only, ValueError, "dst is read-only"),
    "host memory": (lambda dst: np.zeros(128, np.uint8), ValueError, "dst is not device memory"),
    # An unversioned capsule cannot say read-only, so NumPy refuses to give one.
    "read-only, before DLPack 1.0": (lambda dst: DLPackOnly(_read_only(dst)), ValueError,
                                     "dst cannot be shown through DLPack"),
    "no capsule": (lambda dst: DLPackOnly(None, (1, 0), capsule=42), ValueError, "gave no DLPack tensor"),
    "a used capsule": (lambda dst: DLPackOnly(None, (1, 0), capsule=_used_capsule(dst)), ValueError,
                       "'used_dltensor'"),
    "DLPack 2": (lambda dst: DLPackOnly(None, (1, 0), capsule=_capsule_of_version(dst, 2)), ValueError,
                 "DLPack 2.0 tensor"),
    "no interface": (lambda dst: dst.pointer, TypeError, "dst must be a DeviceBuffer or an array with __dlpack__"),
}


@pytest.mark.parametrize("make, error, words", MALFORMED_DESTINATIONS.values(), ids=MALFORMED_DESTINATIONS.keys())
def test_a_malformed_dlpack_destination_is_refused_before_the_call(make, error, words):
    with DeviceBuffer(48) as src, filled_buffer(128) as dst:
        src.upload(np.zeros(48, dtype=np.uint8))
        with pytest.raises(error, match=words):
            plimvard.nv12_to_rgba32_device(src, 8, make(dst), 32, 8, 4)
        assert (dst.download() == FILL).all()


def test_a_read_only_cuda_array_is_refused_as_destination_only():
    with DeviceBuffer(48) as src, filled_buffer(128) as dst:
        src.upload(np.zeros(48, dtype=np.uint8))
        frozen = CudaArrayOnly(interface(dst.pointer, (128,), changes={"data": (dst.pointer, True)}))
        with pytest.raises(ValueError, match="dst is read-only"):
            plimvard.nv12_to_rgba32_device(src, 8, frozen, 32, 8, 4)
        assert (dst.download() == FILL).all()
        read_only_source = CudaArrayOnly(interface(src.pointer, (48,), changes={"data": (src.pointer, True)}))
        plimvard.nv12_to_rgba32_device(read_only_source, 8, dst, 32, 8, 4)
        assert not (dst.download() == FILL).any()


def test_a_misaligned_destination_is_refused():
    with DeviceBuffer(48) as src, filled_buffer(160) as dst:
        src.upload(np.zeros(48, dtype=np.uint8))
        with pytest.raises(ValueError, match="dst starts at 0x[0-9a-f]+4, not at a multiple of 8 bytes"):
            plimvard.nv12_to_rgba32_device(src, 8, dst.view(128, offset=4), 32, 8, 4)
        assert (dst.download() == FILL).all()


def test_a_misaligned_resize_source_is_refused():
    with DeviceBuffer(256) as src, filled_buffer(12) as dst:
        with pytest.raises(ValueError, match="src starts at .*, not at a multiple of 32 bytes"):
            plimvard.resize_nv12_batch(src.view(192, offset=16), 32, 4, 4, dst, 2, 2, 2, 1)
        assert (dst.download() == FILL).all()
