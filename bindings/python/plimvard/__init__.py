"""Plimvard from Python: NV12 to RGBA conversion and batched NV12 resize on
frames in GPU memory, through the library's five C exports.

The library is found through PLIMVARD_LIBRARY (its path), the build tree of
the source checkout this package comes from, the Python prefix's lib
directory, or the loader's search path.
"""
from ._device import DeviceBuffer
from ._frames import nv12_to_rgba32, nv12_to_rgba32_device, resize_nv12_batch, resize_nv12_frames
from ._native import ColorStandard, Error, LibraryNotFoundError, MemcpyKind, PlimvardError, library

__all__ = [
    "ColorStandard",
    "DeviceBuffer",
    "Error",
    "LibraryNotFoundError",
    "MemcpyKind",
    "PlimvardError",
    "library",
    "nv12_to_rgba32",
    "nv12_to_rgba32_device",
    "resize_nv12_batch",
    "resize_nv12_frames",
]
__version__ = "0.1.0"
