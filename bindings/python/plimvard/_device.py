"""Device allocations: upload, download, freed once, and shown to other
libraries through DLPack and the CUDA array interface without a copy."""
from __future__ import annotations

import ctypes
import math
import operator
import threading
import weakref
from collections.abc import Sequence
from typing import Any, Dict, Optional, Tuple, Union

import numpy as np
import numpy.typing as npt

from . import _dlpack
from ._native import MemcpyKind, PlimvardError, check, library, runtime

# DLPack's stream numbers for CUDA: none asked, the legacy default stream, the per-thread one.
_NO_STREAM = -1
_LEGACY_STREAM = 1


def _host_bytes(data: Any) -> npt.NDArray[np.uint8]:
    """A contiguous uint8 view of an array's or a bytes-like object's bytes."""
    if isinstance(data, np.ndarray):
        return np.ascontiguousarray(data).reshape(-1).view(np.uint8)
    return np.frombuffer(data, dtype=np.uint8)


class _Allocation:
    """One CudaMalloc allocation and its holders: the buffer, its views and
    the DLPack tensors handed out. The last holder to let go frees it."""

    def __init__(self, pointer: int) -> None:
        self.pointer = pointer
        self._holders = 1
        self._lock = threading.Lock()

    def hold(self) -> None:
        with self._lock:
            self._holders += 1

    def release(self) -> None:
        """Frees the allocation when this was the last holder; reports a
        failed CudaFree only to a caller who can hear it (close())."""
        with self._lock:
            self._holders -= 1
            last = self._holders == 0
        if last:
            check("CudaFree", library().CudaFree(self.pointer))

    def release_quietly(self) -> None:
        try:
            self.release()
        except PlimvardError:
            pass  # a deleter or finalizer has no caller to report to


class _Shown:
    """Device bytes shown to other libraries as a C-contiguous uint8 array:
    `_allocation` (None once closed), `_offset`, `_shape` and `_device`."""

    _allocation: Optional[_Allocation]
    _offset: int
    _shape: Tuple[int, ...]
    _device: Tuple[int, int]

    @property
    def pointer(self) -> int:
        """The device address of the first byte, an int, for calls through plimvard.library()."""
        if self._allocation is None:
            raise ValueError("the device buffer is closed")
        return self._allocation.pointer + self._offset

    @property
    def closed(self) -> bool:
        return self._allocation is None

    def __dlpack__(self, *, stream: Optional[int] = None, max_version: Optional[Tuple[int, int]] = None,
                   dl_device: Optional[Tuple[int, int]] = None, copy: Optional[bool] = None) -> Any:
        if copy:
            raise BufferError("device memory is shown without a copy: copy=True cannot be met")
        if dl_device is not None and tuple(dl_device) != self._device:
            raise BufferError(f"the memory lies on device {self._device}, not {tuple(dl_device)}")
        pointer = self.pointer
        self._order_for(stream)
        allocation = self._allocation
        assert allocation is not None
        allocation.hold()
        versioned = max_version is not None and max_version[0] >= _dlpack.VERSION[0]
        try:
            return _dlpack.export(pointer, self._shape, self._device, versioned, allocation.release_quietly)
        except BaseException:
            allocation.release_quietly()
            raise

    def __dlpack_device__(self) -> Tuple[int, int]:
        return self._device

    @property
    def __cuda_array_interface__(self) -> Dict[str, Any]:
        if self._device[0] != _dlpack.CUDA:
            raise AttributeError("__cuda_array_interface__ is shown on the CUDA backend only")
        return {"shape": self._shape, "typestr": "|u1", "data": (self.pointer, False), "strides": None,
                "version": 3, "stream": _LEGACY_STREAM}

    def _order_for(self, stream: Optional[int]) -> None:
        """Makes the work queued on the legacy default stream visible to a
        consumer on `stream`: on CUDA by waiting for it unless the consumer
        uses that stream; on the CPU backend launches finish before they return."""
        if self._device[0] == _dlpack.CPU:
            if stream is not None:
                raise BufferError(f"stream must be None for kDLCPU memory, not {stream!r}")
            return
        if stream == 0:
            raise BufferError("stream 0 is ambiguous: use 1 for the legacy default stream, 2 for the per-thread one")
        if stream not in (None, _NO_STREAM, _LEGACY_STREAM):
            runtime().synchronize(None)


class DeviceBuffer(_Shown):
    """`size` bytes of device memory from CudaMalloc, 256-byte aligned.

    Use it as a context manager, or call close(): nothing frees it otherwise.
    Copies are blocking: download() waits for the conversions and resizes
    queued before it and raises PlimvardError for a fault of theirs.

    Other libraries see the buffer without a copy: `numpy.from_dlpack(buffer)`
    (or torch's, CuPy's) gives a 1-D uint8 array of its bytes, and
    `buffer.view(shape)` a shaped one. On the CPU backend device memory is
    host memory (kDLCPU); on CUDA it is the current device's (kDLCUDA), and
    `__cuda_array_interface__` shows it too. A DLPack tensor or a view keeps
    the allocation alive after close() until it is released; what a library
    took through the buffer's own `__cuda_array_interface__` must not be used
    after close() (a view's keeps the view alive with it).
    """

    ALIGNMENT = 256

    def __init__(self, size: int) -> None:
        size = operator.index(size)
        if size < 1:
            raise ValueError(f"a device buffer holds at least one byte, not {size}")
        pointer = ctypes.c_void_p()
        check("CudaMalloc", library().CudaMalloc(ctypes.byref(pointer), size))
        address = pointer.value or 0
        if address % self.ALIGNMENT:
            library().CudaFree(pointer)
            raise RuntimeError(f"CudaMalloc returned an address that is not {self.ALIGNMENT}-byte aligned")
        self._allocation = _Allocation(address)
        self._offset = 0
        self._shape = (size,)
        self._device = (_dlpack.CPU, 0) if runtime().backend == "cpu" else (_dlpack.CUDA, runtime().device())

    @property
    def size(self) -> int:
        return self._shape[0]

    def _range(self, offset: int, count: int) -> int:
        offset, count = operator.index(offset), operator.index(count)
        if offset < 0 or count < 0 or count > self.size - offset:
            raise ValueError(
                f"offset {offset} and count {count} do not lie inside a device buffer of {self.size} bytes"
            )
        return self.pointer + offset

    def upload(self, data: Any, offset: int = 0) -> None:
        """Copies the bytes of `data` (an array or bytes-like) to the buffer at `offset`."""
        host = _host_bytes(data)
        device = self._range(offset, host.size)
        check("CudaMemcpy", library().CudaMemcpy(device, host.ctypes.data, host.size, MemcpyKind.HOST_TO_DEVICE))

    def download(self, count: Optional[int] = None, offset: int = 0) -> npt.NDArray[np.uint8]:
        """`count` bytes from `offset` (all that follow by default), as a uint8 array."""
        if count is None:
            count = self.size - operator.index(offset)
        device = self._range(offset, count)
        host = np.empty(count, dtype=np.uint8)
        check("CudaMemcpy", library().CudaMemcpy(host.ctypes.data, device, count, MemcpyKind.DEVICE_TO_HOST))
        return host

    def view(self, shape: Union[int, Sequence[int]], offset: int = 0) -> "DeviceView":
        """A C-contiguous uint8 array of `shape` over the buffer's bytes from
        `offset`: an NV12 frame as (height + height // 2, pitch), RGBA pixels
        as (height, pitch // 4, 4)."""
        return DeviceView(self, shape, offset)

    def close(self) -> None:
        """Ends the buffer and frees the allocation unless a view or a DLPack
        tensor still shows it (then the last of them frees it); later calls do
        nothing."""
        if self._allocation is not None:
            allocation, self._allocation = self._allocation, None
            allocation.release()

    def __enter__(self) -> "DeviceBuffer":
        return self

    def __exit__(self, *exc_info: Any) -> None:
        self.close()


class DeviceView(_Shown):
    """A C-contiguous uint8 array over part of a device buffer's bytes, shown
    through DLPack (and on CUDA the CUDA array interface) as the buffer is.
    It holds the allocation while it exists, also after the buffer's close()."""

    def __init__(self, buffer: DeviceBuffer, shape: Union[int, Sequence[int]], offset: int = 0) -> None:
        dims = tuple(map(operator.index, shape)) if isinstance(shape, Sequence) else (operator.index(shape),)
        if not dims or min(dims) < 1:
            raise ValueError(f"a view has one or more dimensions of at least 1, not {dims}")
        offset = operator.index(offset)
        buffer._range(offset, math.prod(dims))
        allocation = buffer._allocation
        assert allocation is not None
        allocation.hold()
        weakref.finalize(self, allocation.release_quietly)
        self._allocation = allocation
        self._offset = buffer._offset + offset
        self._shape = dims
        self._device = buffer._device

    @property
    def shape(self) -> Tuple[int, ...]:
        return self._shape

    @property
    def nbytes(self) -> int:
        return math.prod(self._shape)
