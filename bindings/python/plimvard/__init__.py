"""Plimvard from Python: NV12 to RGBA conversion and batched NV12 resize on
frames in GPU memory, through the library's five C exports.

The library is found through PLIMVARD_LIBRARY (its path), the copy inside
this package, the build tree of the source checkout this package is imported
from, or the loader's search path. Device memory passes to and from other
libraries without a copy, through DLPack and the CUDA array interface.
"""
from ._device import DeviceBuffer, DeviceView
from ._frames import nv12_to_rgba32, nv12_to_rgba32_device, resize_nv12_batch, resize_nv12_frames
from ._native import ColorStandard, Error, LibraryNotFoundError, MemcpyKind, PlimvardError, backend, library

try:
    from ._version import __version__  # written by the build that made this package
except ImportError:  # imported from a source checkout
    from ._native import checkout_version as _checkout_version

    __version__ = _checkout_version()

__all__ = [
    "ColorStandard",
    "DeviceBuffer",
    "DeviceView",
    "Error",
    "LibraryNotFoundError",
    "MemcpyKind",
    "PlimvardError",
    "backend",
    "library",
    "nv12_to_rgba32",
    "nv12_to_rgba32_device",
    "resize_nv12_batch",
    "resize_nv12_frames",
]
