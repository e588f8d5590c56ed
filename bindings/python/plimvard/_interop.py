"""Device memory handed in by other libraries: a DeviceBuffer or view, or
any object with DLPack or the CUDA array interface, read without a copy and
checked against what the library may address."""
from __future__ import annotations

import math
import re
from typing import Any, NamedTuple, Optional, Tuple

from . import _dlpack
from ._device import _Shown
from ._native import runtime

# The newest version of the CUDA array interface this package reads.
_CAI_VERSION = 3
_TYPESTR = re.compile(r"[<>|=]([biufcmMOSUV])(\d+)")


class Layout(NamedTuple):
    """Device bytes as rows: `rows` rows of `row_bytes` bytes, `pitch` apart,
    from `pointer`; pitch None is one span of `row_bytes` bytes. `owner`
    keeps the memory's description (a producer's capsule) alive."""

    pointer: int
    rows: int
    row_bytes: int
    pitch: Optional[int]
    owner: Any = None

    @property
    def extent(self) -> int:
        return self.row_bytes if self.pitch is None else (self.rows - 1) * self.pitch + self.row_bytes


def _rows(name: str, shape: Tuple[int, ...], strides: Optional[Tuple[int, ...]], pointer: int,
          owner: Any = None) -> Layout:
    """The rows of a uint8 array of `shape` with byte `strides` (None: C-contiguous)."""
    if any(n < 0 for n in shape) or (strides is not None and len(strides) != len(shape)):
        raise ValueError(f"{name} has shape {shape} and strides {strides}, which do not describe an array")
    if math.prod(shape) == 0:
        raise ValueError(f"{name} holds no bytes (shape {shape})")
    if strides is None:
        return Layout(pointer, 1, math.prod(shape), None, owner)
    # Axes of one element say nothing of the layout, whatever stride they carry.
    axes = [(n, stride) for n, stride in zip(shape, strides) if n > 1]
    if axes and axes[-1][1] != 1:
        raise ValueError(f"{name} has strides {strides} for shape {shape}: the bytes of its last axis are not "
                         "contiguous")
    row_bytes = 1
    while axes and axes[-1][1] == row_bytes:
        row_bytes *= axes.pop()[0]
    if not axes:
        return Layout(pointer, 1, row_bytes, None, owner)
    rows, pitch = axes[-1]
    for n, stride in reversed(axes[:-1]):
        if stride != rows * pitch:
            break
        rows *= n
    else:
        if pitch >= row_bytes:
            return Layout(pointer, rows, row_bytes, pitch, owner)
    raise ValueError(f"{name} has strides {strides} for shape {shape}: the library needs rows of contiguous "
                     "bytes at one pitch, in increasing order, that do not overlap")


def _uint8(name: str, description: str, is_uint8: bool) -> None:
    if not is_uint8:
        raise TypeError(f"{name} must hold uint8 bytes, not {description}")


def _from_dlpack(name: str, source: Any, writable: bool) -> Layout:
    device_type, device_id = source.__dlpack_device__()
    _on_device(name, device_type, device_id)
    stream = None if runtime().backend == "cpu" else 1  # the legacy default stream the library's work goes to
    try:
        try:
            capsule = source.__dlpack__(stream=stream, max_version=_dlpack.VERSION)
        except TypeError:  # a producer from before DLPack 1.0
            capsule = source.__dlpack__(stream=stream)
    except BufferError as error:
        raise ValueError(f"{name} cannot be shown through DLPack: {error}") from None
    try:
        tensor = _dlpack.Tensor(capsule)
    except ValueError as error:
        raise ValueError(f"{name}.__dlpack__() gave no DLPack tensor: {error}") from None
    if tensor.version is not None and tensor.version[0] != _dlpack.VERSION[0]:
        raise ValueError(f"{name} is a DLPack {tensor.version[0]}.{tensor.version[1]} tensor; this package reads "
                         f"version {_dlpack.VERSION[0]}")
    if tensor.device != (device_type, device_id):
        raise ValueError(f"{name}'s tensor lies on device {tensor.device}, not on the {(device_type, device_id)} "
                         "its __dlpack_device__() gave")
    code, bits, lanes = tensor.dtype
    _uint8(name, f"DLPack dtype (code {code}, {bits} bits, {lanes} lanes)", (code, bits, lanes) == (1, 8, 1))
    if writable and tensor.flags & _dlpack.FLAG_READ_ONLY:
        raise ValueError(f"{name} is read-only: the library writes its result there")
    if writable and tensor.flags & _dlpack.FLAG_IS_COPIED:
        raise ValueError(f"{name} is a copy its producer made: the library's result would not reach the original")
    # The capsule, and with it the producer's tensor, lives as long as the layout.
    return _rows(name, tensor.shape, tensor.strides, tensor.pointer, capsule)


def _from_cuda_array_interface(name: str, interface: Any, writable: bool) -> Layout:
    described = f"{name}.__cuda_array_interface__"
    if not isinstance(interface, dict):
        raise ValueError(f"{described} is a {type(interface).__name__}, not a dict")
    version = interface.get("version")
    if not isinstance(version, int) or not 0 <= version <= _CAI_VERSION:
        raise ValueError(f"{described} has version {version!r}; this package reads versions 0 to {_CAI_VERSION}")
    shape, typestr, data = interface.get("shape"), interface.get("typestr"), interface.get("data")
    strides = interface.get("strides")
    if not (isinstance(shape, tuple) and all(isinstance(n, int) for n in shape)):
        raise ValueError(f"{described} has shape {shape!r}, not a tuple of ints")
    kind = _TYPESTR.fullmatch(typestr) if isinstance(typestr, str) else None
    if kind is None:
        raise ValueError(f"{described} has typestr {typestr!r}, which is no array-interface type")
    _uint8(name, f"typestr {typestr!r}", kind.groups() == ("u", "1"))
    if not (isinstance(data, tuple) and len(data) == 2 and isinstance(data[0], int) and isinstance(data[1], bool)):
        raise ValueError(f"{described} has data {data!r}, not a (pointer, read-only) pair")
    if strides is not None and not (isinstance(strides, tuple) and all(isinstance(s, int) for s in strides)):
        raise ValueError(f"{described} has strides {strides!r}, not None or a tuple of ints")
    if interface.get("mask") is not None:
        raise ValueError(f"{described} has a mask: the library reads and writes every byte")
    pointer, read_only = data
    if writable and read_only:
        raise ValueError(f"{name} is read-only: the library writes its result there")
    stream = interface.get("stream")
    if stream is not None:
        if not isinstance(stream, int) or stream == 0:
            raise ValueError(f"{described} has stream {stream!r}: 0 is not allowed, 1 is the legacy default stream")
        if stream != 1:
            runtime().synchronize(stream)
    return _rows(name, shape, strides, pointer)


def _on_device(name: str, device_type: int, device_id: int) -> None:
    backend = runtime()
    wanted = (_dlpack.CPU,) if backend.backend == "cpu" else (_dlpack.CUDA, _dlpack.CUDA_MANAGED)
    if device_type not in wanted or device_id != backend.device():
        where = f"{_dlpack.DEVICE_NAMES.get(device_type, f'device type {device_type}')} {device_id}"
        needed = " or ".join(f"{_dlpack.DEVICE_NAMES[t]} {backend.device()}" for t in wanted)
        raise ValueError(f"{name} lies on {where}; the {backend.backend} backend works on {needed}")


def device_layout(name: str, argument: Any, writable: bool) -> Layout:
    """The rows of device memory that `argument` shows, refused with a
    TypeError or ValueError naming it unless the library may address them."""
    if isinstance(argument, _Shown):
        if argument.closed:
            raise ValueError(f"{name} is closed")
        return Layout(argument.pointer, 1, math.prod(argument._shape), None, argument)
    if hasattr(argument, "__dlpack__") and hasattr(argument, "__dlpack_device__"):
        layout = _from_dlpack(name, argument, writable)
    elif hasattr(argument, "__cuda_array_interface__"):
        layout = _from_cuda_array_interface(name, argument.__cuda_array_interface__, writable)
    else:
        raise TypeError(f"{name} must be a DeviceBuffer or an array with __dlpack__ or __cuda_array_interface__ "
                        f"on the device, not {type(argument).__name__}")
    if not runtime().holds(layout.pointer, layout.extent):
        raise ValueError(f"{name} is not device memory: its {layout.extent} bytes at {layout.pointer:#x} lie "
                         "inside no one device allocation")
    return layout
