"""Device allocations: upload, download, freed once."""
import ctypes
import operator

import numpy as np

from ._native import MemcpyKind, check, library


def _host_bytes(data):
    """A contiguous uint8 view of an array's or a bytes-like object's bytes."""
    if isinstance(data, np.ndarray):
        return np.ascontiguousarray(data).reshape(-1).view(np.uint8)
    return np.frombuffer(data, dtype=np.uint8)


class DeviceBuffer:
    """`size` bytes of device memory from CudaMalloc, 256-byte aligned.

    Use it as a context manager, or call close(): nothing frees it otherwise.
    Copies are blocking: download() waits for the conversions and resizes
    queued before it and raises PlimvardError for a fault of theirs.
    """

    ALIGNMENT = 256

    def __init__(self, size):
        size = operator.index(size)
        if size < 1:
            raise ValueError(f"a device buffer holds at least one byte, not {size}")
        pointer = ctypes.c_void_p()
        check("CudaMalloc", library().CudaMalloc(ctypes.byref(pointer), size))
        if pointer.value % self.ALIGNMENT:
            library().CudaFree(pointer)
            raise RuntimeError(f"CudaMalloc returned an address that is not {self.ALIGNMENT}-byte aligned")
        self._pointer = pointer.value
        self._size = size

    @property
    def size(self):
        return self._size

    @property
    def closed(self):
        return self._pointer is None

    @property
    def pointer(self):
        """The device address, an int, for calls through plimvard.library()."""
        if self._pointer is None:
            raise ValueError("the device buffer is closed")
        return self._pointer

    def _range(self, offset, count):
        offset, count = operator.index(offset), operator.index(count)
        if offset < 0 or count < 0 or count > self._size - offset:
            raise ValueError(
                f"offset {offset} and count {count} do not lie inside a device buffer of {self._size} bytes"
            )
        return self.pointer + offset

    def upload(self, data, offset=0):
        """Copies the bytes of `data` (an array or bytes-like) to the buffer at `offset`."""
        host = _host_bytes(data)
        device = self._range(offset, host.size)
        check("CudaMemcpy", library().CudaMemcpy(device, host.ctypes.data, host.size, MemcpyKind.HOST_TO_DEVICE))

    def download(self, count=None, offset=0):
        """`count` bytes from `offset` (all that follow by default), as a uint8 array."""
        if count is None:
            count = self._size - operator.index(offset)
        device = self._range(offset, count)
        host = np.empty(count, dtype=np.uint8)
        check("CudaMemcpy", library().CudaMemcpy(host.ctypes.data, device, count, MemcpyKind.DEVICE_TO_HOST))
        return host

    def close(self):
        """Frees the allocation; later calls do nothing."""
        if self._pointer is not None:
            pointer, self._pointer = self._pointer, None
            check("CudaFree", library().CudaFree(pointer))

    def __enter__(self):
        return self

    def __exit__(self, *exc_info):
        self.close()
