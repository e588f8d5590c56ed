"""The conversion and the resize, every argument checked before the call.

A call that returns has queued work that stays inside its buffers; one that
raises TypeError or ValueError has not reached the library. The device forms
return before the work is done: a later download waits for it, and so does
a blocking copy or synchronisation on the legacy default stream through
another library.
"""
from __future__ import annotations

import operator
from typing import Any, Optional, Tuple

import numpy as np
import numpy.typing as npt

from ._device import DeviceBuffer
from ._interop import Layout, device_layout
from ._native import ColorStandard, library

# Rows of one launch grid, and the largest texture view of a source stack.
_MAX_GRID_ROWS = 65535
_MAX_VIEW_ROWS = 65000
_MAX_VIEW_WIDTH = 131072
_MAX_VIEW_PITCH = 1 << 21
_LIMIT = 1 << 31
# A texture view's base address and pitch: multiples of this many bytes.
_TEXTURE_ALIGNMENT = 32


def _int32(name: str, value: int) -> int:
    value = operator.index(value)
    if not -_LIMIT <= value < _LIMIT:
        raise ValueError(f"{name} {value} is not a 32-bit integer")
    return value


def _positive(name: str, value: int) -> None:
    if value < 1:
        raise ValueError(f"{name} must be at least 1, not {value}")


def _require(condition: bool, message: str) -> None:
    if not condition:
        raise ValueError(message)


def _fits(name: str, layout: Layout, pitch: int, rows: int, row_bytes: Tuple[int, str], what: str) -> None:
    """That `rows` rows of `row_bytes` bytes (a count and what it is) at
    `pitch` lie inside the memory of `layout`."""
    if layout.pitch is None:
        needed = rows * pitch
        _require(layout.row_bytes >= needed, f"{name} holds {layout.row_bytes} bytes, less than the {needed} of {what}")
        return
    _require(layout.pitch == pitch, f"{name}'s rows lie {layout.pitch} bytes apart, not the {name}_pitch, {pitch}")
    _require(layout.rows >= rows, f"{name} holds {layout.rows} rows, fewer than the {rows} of {what}")
    _require(layout.row_bytes >= row_bytes[0],
             f"{name}'s rows hold {layout.row_bytes} bytes, fewer than {row_bytes[1]}, {row_bytes[0]}")


def _aligned(name: str, layout: Layout, unit: int) -> None:
    _require(layout.pointer % unit == 0,
             f"{name} starts at {layout.pointer:#x}, not at a multiple of {unit} bytes, the library's unit of access")


def nv12_to_rgba32_device(src: Any, src_pitch: int, dst: Any, dst_pitch: int, width: int, height: int,
                          standard: int = ColorStandard.BT709) -> None:
    """Converts the NV12 frame in `src` (height luma rows, then height // 2 rows
    of U, V pairs, all at src_pitch) into height rows of width RGBA pixels
    (bytes R, G, B, 255) at dst_pitch in `dst`. An odd last column or row stays
    unwritten. `standard` is an H.273 MatrixCoefficients code.

    `src` and `dst` are DeviceBuffers or views, or uint8 arrays of other
    libraries in device memory (DLPack or __cuda_array_interface__), used in
    place: a contiguous block, or rows at the pitch given here."""
    src_pitch, dst_pitch = _int32("src_pitch", src_pitch), _int32("dst_pitch", dst_pitch)
    width, height, standard = _int32("width", width), _int32("height", height), _int32("standard", standard)
    source, destination = device_layout("src", src, writable=False), device_layout("dst", dst, writable=True)
    _positive("width", width)
    _positive("height", height)
    _require(height <= 4 * _MAX_GRID_ROWS,
             f"height {height} is more than the {4 * _MAX_GRID_ROWS} rows one conversion launch covers")
    _require(src_pitch >= width and src_pitch % 2 == 0,
             f"src_pitch {src_pitch} must be even and at least the width, {width}")
    _require(dst_pitch >= 4 * width and dst_pitch % 8 == 0,
             f"dst_pitch {dst_pitch} must be a multiple of 8 and at least 4 * width, {4 * width}")
    _require(height * src_pitch < _LIMIT and height * dst_pitch < _LIMIT,
             "height * src_pitch and height * dst_pitch must stay below 2^31")
    _fits("src", source, src_pitch, height + height // 2, (width, "the width"),
          "height + height // 2 rows of src_pitch bytes")
    _fits("dst", destination, dst_pitch, height, (4 * width, "4 * width"), "height rows of dst_pitch bytes")
    _aligned("src", source, 2)
    _aligned("dst", destination, 8)
    library().CudaNv12ToColor32(source.pointer, src_pitch, destination.pointer, dst_pitch, width, height, standard)


def resize_nv12_batch(src: Any, src_pitch: int, src_width: int, src_height: int, dst: Any, dst_pitch: int,
                      dst_width: int, dst_height: int, batch_count: int) -> None:
    """Resizes batch_count NV12 frames stacked in `src` (each src_height luma
    rows, then (src_height + 1) // 2 chroma rows, at src_pitch) into batch_count
    frames stacked in `dst` (each dst_height + dst_height // 2 rows at
    dst_pitch), by nearest-neighbour sampling. An odd last column or row stays
    unwritten. `src` and `dst` are taken as by nv12_to_rgba32_device()."""
    src_pitch, src_width = _int32("src_pitch", src_pitch), _int32("src_width", src_width)
    src_height, dst_pitch = _int32("src_height", src_height), _int32("dst_pitch", dst_pitch)
    dst_width, dst_height = _int32("dst_width", dst_width), _int32("dst_height", dst_height)
    batch_count = _int32("batch_count", batch_count)
    source, destination = device_layout("src", src, writable=False), device_layout("dst", dst, writable=True)
    _require(source.pointer + source.extent <= destination.pointer
             or destination.pointer + destination.extent <= source.pointer,
             "src and dst must be different buffers: their memory overlaps")
    _require(2 <= src_width <= _MAX_VIEW_WIDTH, f"src_width {src_width} must lie between 2 and {_MAX_VIEW_WIDTH}")
    for name, value in (("src_height", src_height), ("dst_width", dst_width), ("dst_height", dst_height),
                        ("batch_count", batch_count)):
        _positive(name, value)
    _require(src_pitch >= src_width and src_pitch % _TEXTURE_ALIGNMENT == 0 and src_pitch <= _MAX_VIEW_PITCH,
             f"src_pitch {src_pitch} must be a multiple of {_TEXTURE_ALIGNMENT}, at least src_width, {src_width}, "
             f"and at most {_MAX_VIEW_PITCH}")
    _require(dst_pitch >= dst_width and dst_pitch % 2 == 0,
             f"dst_pitch {dst_pitch} must be even and at least dst_width, {dst_width}")
    source_rows = src_height + (src_height + 1) // 2
    _require(source_rows * batch_count <= _MAX_VIEW_ROWS,
             f"{batch_count} frames of {source_rows} rows make a source stack of more than {_MAX_VIEW_ROWS} rows")
    _require(dst_height // 2 // 32 + 1 <= _MAX_GRID_ROWS,
             f"dst_height {dst_height} needs more block rows than a launch may have")
    frame_bytes = (dst_height + dst_height // 2) * dst_pitch
    _require(frame_bytes < _LIMIT, f"a destination frame of {frame_bytes} bytes must stay below 2^31")
    _fits("src", source, src_pitch, source_rows * batch_count, (src_width, "src_width"),
          f"{batch_count} frames of {source_rows} rows of src_pitch bytes")
    _fits("dst", destination, dst_pitch, (dst_height + dst_height // 2) * batch_count, (dst_width, "dst_width"),
          f"{batch_count} frames of dst_height + dst_height // 2 rows of dst_pitch bytes")
    _aligned("src", source, _TEXTURE_ALIGNMENT)
    _aligned("dst", destination, 2)
    library().CudaResizeNV12Batch(source.pointer, src_pitch, src_width, src_height, destination.pointer, dst_pitch,
                                  dst_width, dst_height, batch_count)


def _round_up(value: int, multiple: int) -> int:
    return -(-value // multiple) * multiple


def _frame_height(rows: int) -> int:
    """The height of an NV12 frame of `rows` rows: height + (height + 1) // 2."""
    height = (2 * rows) // 3
    _require(rows >= 2 and height + (height + 1) // 2 == rows,
             f"{rows} rows are not height + (height + 1) // 2 rows of an NV12 frame")
    return height


def _nv12_array(frames: Any, ndim: int, what: str) -> int:
    if not isinstance(frames, np.ndarray):
        raise TypeError(f"{what} must be a numpy array, not {type(frames).__name__}")
    _require(frames.dtype == np.uint8 and frames.ndim == ndim,
             f"{what} must be a {ndim}-dimensional uint8 array, not {frames.ndim}-dimensional {frames.dtype}")
    return _frame_height(frames.shape[-2])


def _destination(size: int, clear: bool) -> DeviceBuffer:
    """A device buffer; zeroed when the call leaves part of it unwritten."""
    buffer = DeviceBuffer(size)
    if clear:
        buffer.upload(np.zeros(size, dtype=np.uint8))
    return buffer


def nv12_to_rgba32(nv12: npt.NDArray[np.uint8], standard: int = ColorStandard.BT709, *,
                   width: Optional[int] = None) -> npt.NDArray[np.uint8]:
    """Converts an NV12 frame held in host memory: `nv12` is a uint8 array of
    height + (height + 1) // 2 rows (luma rows, then U, V rows) of an even
    number of bytes, `width` pixels wide (by default the row length). Returns a
    (height, width, 4) uint8 array of R, G, B, 255; an odd last column or row,
    which the conversion does not write, is 0."""
    height = _nv12_array(nv12, 2, "nv12")
    columns = nv12.shape[1]
    _require(columns % 2 == 0, f"NV12 rows hold whole U, V pairs: {columns} bytes is odd")
    width = columns if width is None else _int32("width", width)
    _require(1 <= width <= columns, f"width {width} must lie between 1 and the row length, {columns}")
    dst_pitch = _round_up(4 * width, 8)
    with DeviceBuffer(nv12.size) as src, _destination(height * dst_pitch, bool(width % 2 or height % 2)) as dst:
        src.upload(nv12)
        nv12_to_rgba32_device(src, columns, dst, dst_pitch, width, height, standard)
        pixels = dst.download().reshape(height, dst_pitch)
    return np.ascontiguousarray(pixels[:, : 4 * width]).reshape(height, width, 4)


def resize_nv12_frames(frames: npt.NDArray[np.uint8], dst_width: int, dst_height: int) -> npt.NDArray[np.uint8]:
    """Resizes NV12 frames held in host memory: `frames` is a (batch, rows,
    width) uint8 array, each frame height + (height + 1) // 2 rows. Returns a
    (batch, dst_height + dst_height // 2, dst_width) uint8 array; an odd last
    column or row, which the resize does not write, is 0."""
    src_height = _nv12_array(frames, 3, "frames")
    batch, rows, src_width = frames.shape
    dst_width, dst_height = _int32("dst_width", dst_width), _int32("dst_height", dst_height)
    _positive("the number of frames", batch)
    _positive("dst_width", dst_width)
    _positive("dst_height", dst_height)
    src_pitch, dst_pitch = _round_up(src_width, 32), _round_up(dst_width, 2)
    dst_rows = dst_height + dst_height // 2
    stack = np.zeros((batch, rows, src_pitch), dtype=np.uint8)
    stack[:, :, :src_width] = frames
    with DeviceBuffer(stack.size) as src, \
            _destination(batch * dst_rows * dst_pitch, bool(dst_width % 2 or dst_height % 2)) as dst:
        src.upload(stack)
        resize_nv12_batch(src, src_pitch, src_width, src_height, dst, dst_pitch, dst_width, dst_height, batch)
        resized = dst.download().reshape(batch, dst_rows, dst_pitch)
    return np.ascontiguousarray(resized[:, :, :dst_width])
