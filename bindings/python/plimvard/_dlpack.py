"""DLPack's C structures and capsules through ctypes: tensors handed out
(a producer's capsule with its deleter) and tensors taken in (read from a
producer's capsule, which stays the producer's)."""
from __future__ import annotations

import ctypes
import itertools
import threading
from typing import Any, Callable, Dict, Optional, Sequence, Tuple, Type

# DLDeviceType values.
CPU = 1
CUDA = 2
CUDA_MANAGED = 13
DEVICE_NAMES = {CPU: "kDLCPU", CUDA: "kDLCUDA", 3: "kDLCUDAHost", 4: "kDLOpenCL", 7: "kDLVulkan", 8: "kDLMetal",
                10: "kDLROCM", CUDA_MANAGED: "kDLCUDAManaged", 14: "kDLOneAPI"}
UINT = 1  # DLDataTypeCode kDLUInt
# The DLPack version this module writes and the major version it reads.
VERSION = (1, 0)
FLAG_READ_ONLY = 1
FLAG_IS_COPIED = 2

_UNVERSIONED = b"dltensor"
_VERSIONED = b"dltensor_versioned"


class _Device(ctypes.Structure):
    _fields_ = [("device_type", ctypes.c_int32), ("device_id", ctypes.c_int32)]


class _DataType(ctypes.Structure):
    _fields_ = [("code", ctypes.c_uint8), ("bits", ctypes.c_uint8), ("lanes", ctypes.c_uint16)]


class _Tensor(ctypes.Structure):
    _fields_ = [("data", ctypes.c_void_p), ("device", _Device), ("ndim", ctypes.c_int32), ("dtype", _DataType),
                ("shape", ctypes.POINTER(ctypes.c_int64)), ("strides", ctypes.POINTER(ctypes.c_int64)),
                ("byte_offset", ctypes.c_uint64)]


_Deleter = ctypes.CFUNCTYPE(None, ctypes.c_void_p)


class _ManagedTensor(ctypes.Structure):
    _fields_ = [("dl_tensor", _Tensor), ("manager_ctx", ctypes.c_void_p), ("deleter", _Deleter)]


class _Version(ctypes.Structure):
    _fields_ = [("major", ctypes.c_uint32), ("minor", ctypes.c_uint32)]


class _ManagedTensorVersioned(ctypes.Structure):
    _fields_ = [("version", _Version), ("manager_ctx", ctypes.c_void_p), ("deleter", _Deleter),
                ("flags", ctypes.c_uint64), ("dl_tensor", _Tensor)]


# The capsule calls take and return the capsule as a plain address, so that
# the destructor never touches the reference count of a dying object.
_api = ctypes.PyDLL(ctypes.pythonapi._name, handle=ctypes.pythonapi._handle)  # declarations of our own
_Destructor = ctypes.CFUNCTYPE(None, ctypes.c_void_p)
_api.PyCapsule_New.argtypes = [ctypes.c_void_p, ctypes.c_char_p, _Destructor]
_api.PyCapsule_New.restype = ctypes.py_object
_api.PyCapsule_IsValid.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
_api.PyCapsule_IsValid.restype = ctypes.c_int
_api.PyCapsule_GetPointer.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
_api.PyCapsule_GetPointer.restype = ctypes.c_void_p
_api.PyCapsule_GetName.argtypes = [ctypes.py_object]
_api.PyCapsule_GetName.restype = ctypes.c_char_p

# What each live export holds: its structures and the release of what it shows.
_exports: Dict[int, Tuple[ctypes.Structure, Any, Callable[[], None]]] = {}
_exports_lock = threading.Lock()
_keys = itertools.count(1)


def _deleter(layout: Type[ctypes.Structure]) -> Any:
    @_Deleter
    def delete(managed: int) -> None:
        with _exports_lock:
            entry = _exports.pop(layout.from_address(managed).manager_ctx, None)
        if entry is not None:
            entry[2]()

    return delete


_DELETERS = {_ManagedTensor: _deleter(_ManagedTensor), _ManagedTensorVersioned: _deleter(_ManagedTensorVersioned)}
_LAYOUTS = {_UNVERSIONED: _ManagedTensor, _VERSIONED: _ManagedTensorVersioned}


@_Destructor
def _destroy_capsule(capsule: int) -> None:
    # A capsule that no consumer took (still under its first name) deletes its tensor.
    for name, layout in _LAYOUTS.items():
        if _api.PyCapsule_IsValid(capsule, name):
            _DELETERS[layout](_api.PyCapsule_GetPointer(capsule, name))
            return


def export(pointer: int, shape: Sequence[int], device: Tuple[int, int], versioned: bool,
           release: Callable[[], None]) -> Any:
    """A capsule of a C-contiguous uint8 tensor of `shape` at `pointer`; its
    deleter calls `release` once."""
    layout = _ManagedTensorVersioned if versioned else _ManagedTensor
    managed = layout()
    extents = (ctypes.c_int64 * len(shape))(*shape)
    key = next(_keys)
    tensor = managed.dl_tensor
    tensor.data = pointer
    tensor.device = _Device(*device)
    tensor.ndim = len(shape)
    tensor.dtype = _DataType(UINT, 8, 1)
    tensor.shape = extents
    tensor.strides = None
    tensor.byte_offset = 0
    managed.manager_ctx = key
    managed.deleter = _DELETERS[layout]
    if versioned:
        managed.version = _Version(*VERSION)
        managed.flags = 0
    with _exports_lock:
        _exports[key] = (managed, extents, release)
    try:
        return _api.PyCapsule_New(ctypes.addressof(managed), _VERSIONED if versioned else _UNVERSIONED,
                                  _destroy_capsule)
    except BaseException:
        with _exports_lock:
            del _exports[key]
        raise


class Tensor:
    """A producer's tensor as read from its capsule, which keeps it alive."""

    def __init__(self, capsule: Any) -> None:
        self.capsule = capsule
        name = _api.PyCapsule_GetName(capsule)
        if name not in _LAYOUTS:
            raise ValueError(f"a capsule named {name!r}, not 'dltensor' or 'dltensor_versioned'")
        # In CPython an object's id is its address.
        managed = _LAYOUTS[name].from_address(_api.PyCapsule_GetPointer(id(capsule), name))
        self.version: Optional[Tuple[int, int]] = None
        self.flags = 0
        if name == _VERSIONED:
            self.version = (managed.version.major, managed.version.minor)
            self.flags = managed.flags
        tensor = managed.dl_tensor
        self.device = (tensor.device.device_type, tensor.device.device_id)
        self.dtype = (tensor.dtype.code, tensor.dtype.bits, tensor.dtype.lanes)
        self.pointer = (tensor.data or 0) + tensor.byte_offset
        ndim = tensor.ndim
        if ndim < 0:
            raise ValueError(f"a tensor of {ndim} dimensions")
        self.shape = tuple(tensor.shape[i] for i in range(ndim)) if ndim else ()
        self.strides = tuple(tensor.strides[i] for i in range(ndim)) if tensor.strides else None
