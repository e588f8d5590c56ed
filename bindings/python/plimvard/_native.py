"""The five exports of the Plimvard library through ctypes, and where the library is found."""
import ctypes
import enum
import os
import sys
from pathlib import Path

# The interface version this package binds: the library's soname carries it.
_NAMES = {
    "win32": ["Plimvard.dll"],
    "darwin": ["libPlimvard.0.1.dylib", "libPlimvard.dylib"],
}.get(sys.platform, ["libPlimvard.so.0.1", "libPlimvard.so"])
# Build directories of a source checkout, in the order they are tried.
_BUILD_DIRS = ["build/cpu-release", "build/cuda"]


class Error(enum.IntEnum):
    """The runtime's cudaError_t; any other non-zero value is another runtime error."""

    SUCCESS = 0
    INVALID_VALUE = 1
    MEMORY_ALLOCATION = 2
    INVALID_DEVICE_POINTER = 17
    INVALID_MEMCPY_DIRECTION = 21


class MemcpyKind(enum.IntEnum):
    """The runtime's cudaMemcpyKind."""

    HOST_TO_HOST = 0
    HOST_TO_DEVICE = 1
    DEVICE_TO_HOST = 2
    DEVICE_TO_DEVICE = 3
    DEFAULT = 4


class ColorStandard(enum.IntEnum):
    """ITU-T H.273 MatrixCoefficients codes; any other int converts with BT.709."""

    BT709 = 1
    FCC = 4
    BT470BG = 5
    BT601 = 6
    SMPTE240M = 7
    BT2020 = 9
    BT2020_CL = 10


class PlimvardError(RuntimeError):
    """A runtime call returned an error status (`code`, an int)."""

    def __init__(self, call, code):
        try:
            name = Error(code).name
        except ValueError:
            name = "runtime error"
        super().__init__(f"{call} failed with runtime error {code} ({name})")
        self.call = call
        self.code = code


class LibraryNotFoundError(OSError):
    """No Plimvard library could be loaded."""


def _candidates():
    """Paths and names to load, in order: PLIMVARD_LIBRARY (a file, or a
    directory holding the library), the build tree of the source checkout this
    package is imported from, the lib directory of the Python prefix, then the
    loader's own search (an installed prefix on its path)."""
    explicit = os.environ.get("PLIMVARD_LIBRARY")
    if explicit:
        path = Path(explicit)
        return [str(path / name) for name in _NAMES] if path.is_dir() else [explicit]
    directories = []
    checkout = Path(__file__).resolve().parents[3]
    if (checkout / "include" / "plimvard.h").is_file():
        directories += [checkout / build for build in _BUILD_DIRS]
    directories.append(Path(sys.prefix) / ("bin" if sys.platform == "win32" else "lib"))
    return [str(d / name) for d in directories for name in _NAMES if (d / name).exists()] + _NAMES


def _declare(lib):
    void_p, i32, size_t = ctypes.c_void_p, ctypes.c_int32, ctypes.c_size_t
    # The enums are int-sized; size_t is 64 bits on the 64-bit platforms the library is built for.
    signatures = {
        "CudaMalloc": ([ctypes.POINTER(void_p), size_t], ctypes.c_int),
        "CudaFree": ([void_p], ctypes.c_int),
        "CudaMemcpy": ([void_p, void_p, size_t, ctypes.c_int], ctypes.c_int),
        "CudaNv12ToColor32": ([void_p, i32, void_p, i32, i32, i32, i32], None),
        "CudaResizeNV12Batch": ([void_p, i32, i32, i32, void_p, i32, i32, i32, i32], None),
    }
    for name, (argtypes, restype) in signatures.items():
        function = getattr(lib, name)
        function.argtypes = argtypes
        function.restype = restype
    return lib


_library = None


def library():
    """The loaded library with its five exports declared; loaded on first use."""
    global _library
    if _library is None:
        failures = []
        for candidate in _candidates():
            try:
                _library = _declare(ctypes.CDLL(candidate))
                break
            except OSError as error:
                failures.append(f"{candidate}: {error}")
        else:
            raise LibraryNotFoundError(
                "the Plimvard library was not found; set PLIMVARD_LIBRARY to its path. Tried:\n  "
                + "\n  ".join(failures)
            )
    return _library


def check(call, status):
    if status != Error.SUCCESS:
        raise PlimvardError(call, status)
