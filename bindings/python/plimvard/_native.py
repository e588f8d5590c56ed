"""The five exports of the Plimvard library through ctypes, where the library
is found, and the runtime it runs on."""
from __future__ import annotations

import ctypes
import enum
import os
import re
import sys
from pathlib import Path
from typing import List, Optional

# The interface version this package binds: the library's soname carries it.
_NAMES = {
    "win32": ["Plimvard.dll"],
    "darwin": ["libPlimvard.0.1.dylib", "libPlimvard.dylib"],
}.get(sys.platform, ["libPlimvard.so.0.1", "libPlimvard.so"])
# Build directories of a source checkout, in the order they are tried.
_BUILD_DIRS = ["build/cpu-release", "build/cuda"]
# The runtime DLLs a Windows build may run on, and the backend each means.
_WINDOWS_RUNTIMES = {"plimvard_cpurt.dll": "cpu", "cudart64_13.dll": "cuda", "cudart64_12.dll": "cuda",
                     "cudart64_110.dll": "cuda"}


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

    def __init__(self, call: str, code: int) -> None:
        try:
            name = Error(code).name
        except ValueError:
            name = "runtime error"
        super().__init__(f"{call} failed with runtime error {code} ({name})")
        self.call = call
        self.code = code


class LibraryNotFoundError(OSError):
    """No Plimvard library could be loaded."""


def _checkout() -> Optional[Path]:
    """The source checkout this package is imported from, if it is."""
    checkout = Path(__file__).resolve().parents[3]
    return checkout if (checkout / "include" / "plimvard.h").is_file() else None


def checkout_version() -> str:
    """The project's version in the checkout's CMakeLists.txt, which the build writes into the version header."""
    checkout = _checkout()
    found = checkout and re.search(r"project\(Plimvard VERSION ([0-9.]+)", (checkout / "CMakeLists.txt").read_text())
    return found.group(1) if found else "0+unknown"


def _candidates() -> List[str]:
    """Paths and names to load, in order: PLIMVARD_LIBRARY (a file, or a
    directory holding the library), the copy inside this package, the build
    tree of the source checkout this package is imported from, then the
    loader's own search (an installed prefix on its path)."""
    explicit = os.environ.get("PLIMVARD_LIBRARY")
    if explicit:
        path = Path(explicit)
        return [str(path / name) for name in _NAMES] if path.is_dir() else [explicit]
    directories = [Path(__file__).resolve().parent]
    checkout = _checkout()
    if checkout:
        directories += [checkout / build for build in _BUILD_DIRS]
    return [str(d / name) for d in directories for name in _NAMES if (d / name).exists()] + _NAMES


def _declare(lib: ctypes.CDLL) -> ctypes.CDLL:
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


class _PointerAttributes(ctypes.Structure):
    """The runtime's cudaPointerAttributes, with the reserved tail of newer toolkits."""

    _fields_ = [("type", ctypes.c_int), ("device", ctypes.c_int), ("devicePointer", ctypes.c_void_p),
                ("hostPointer", ctypes.c_void_p), ("reserved", ctypes.c_long * 8)]


# cudaMemoryType values that are device memory.
_DEVICE_MEMORY = (2, 3)


class Runtime:
    """What the package asks of the runtime the loaded library runs on: the
    CPU stand-in or the CUDA runtime."""

    def __init__(self, backend: str, handle: ctypes.CDLL) -> None:
        self.backend = backend
        self._handle = handle
        handle.cudaStreamSynchronize.argtypes = [ctypes.c_void_p]
        if backend == "cpu":
            handle.cpurtFindAllocation.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_size_t),
                                                   ctypes.POINTER(ctypes.c_size_t)]
        else:
            handle.cudaPointerGetAttributes.argtypes = [ctypes.POINTER(_PointerAttributes), ctypes.c_void_p]
            handle.cudaGetDevice.argtypes = [ctypes.POINTER(ctypes.c_int)]

    def device(self) -> int:
        """The calling thread's current device: always 0 on the CPU backend."""
        if self.backend == "cpu":
            return 0
        device = ctypes.c_int()
        check("cudaGetDevice", self._handle.cudaGetDevice(ctypes.byref(device)))
        return device.value

    def holds(self, pointer: int, extent: int) -> bool:
        """Whether the `extent` bytes from `pointer` are device memory of the
        current device: one allocation's on the CPU backend; on CUDA, its
        first and last byte (the runtime tells no allocation's bounds)."""
        if self.backend == "cpu":
            start, size = ctypes.c_size_t(), ctypes.c_size_t()
            found = self._handle.cpurtFindAllocation(pointer, ctypes.byref(start), ctypes.byref(size))
            return bool(found) and pointer + extent <= start.value + size.value
        device = self.device()
        for address in (pointer, pointer + extent - 1):
            attributes = _PointerAttributes()
            if self._handle.cudaPointerGetAttributes(ctypes.byref(attributes), address) != Error.SUCCESS:
                self._handle.cudaGetLastError()  # an unknown pointer is no fault of the device
                return False
            if attributes.type not in _DEVICE_MEMORY or attributes.device != device:
                return False
        return True

    def synchronize(self, stream: Optional[int]) -> None:
        """Waits for the work queued on `stream` (None: the legacy default stream)."""
        check("cudaStreamSynchronize", self._handle.cudaStreamSynchronize(stream))


def _runtime_of(lib: ctypes.CDLL) -> Runtime:
    if sys.platform == "win32":
        kernel32 = ctypes.WinDLL("kernel32")
        kernel32.GetModuleHandleW.restype = ctypes.c_void_p
        for name, backend in _WINDOWS_RUNTIMES.items():
            if kernel32.GetModuleHandleW(name):
                return Runtime(backend, ctypes.CDLL(name))
        raise LibraryNotFoundError(f"{lib._name} runs on none of the runtimes {', '.join(_WINDOWS_RUNTIMES)}")
    # An ELF library's handle reaches the runtime it was linked with.
    return Runtime("cpu" if hasattr(lib, "cpurtFindAllocation") else "cuda", lib)


_library: Optional[ctypes.CDLL] = None
_runtime: Optional[Runtime] = None


def library() -> ctypes.CDLL:
    """The loaded library with its five exports declared; loaded on first use."""
    global _library, _runtime
    if _library is None:
        failures = []
        for candidate in _candidates():
            try:
                lib = _declare(ctypes.CDLL(candidate))
                break
            except OSError as error:
                failures.append(f"{candidate}: {error}")
        else:
            raise LibraryNotFoundError(
                "the Plimvard library was not found; set PLIMVARD_LIBRARY to its path. Tried:\n  "
                + "\n  ".join(failures)
            )
        _runtime = _runtime_of(lib)
        _library = lib
    return _library


def runtime() -> Runtime:
    """The runtime of the loaded library; loads the library on first use."""
    library()
    assert _runtime is not None
    return _runtime


def backend() -> str:
    """Which backend the loaded library was built for: "cpu" (kernels on the
    CPU stand-in, device memory in host memory) or "cuda"."""
    return runtime().backend


def check(call: str, status: int) -> None:
    if status != Error.SUCCESS:
        raise PlimvardError(call, status)
