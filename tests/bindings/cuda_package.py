"""The CUDA backend's Python package as installed: it loads its own library,
which runs on the CUDA runtime, not on the stand-in. With a GPU its buffers
show CUDA memory through DLPack and the CUDA array interface; without one the
runtime's status for a missing device or driver comes back as PlimvardError."""
from pathlib import Path

import plimvard

# cudaErrorInsufficientDriver, cudaErrorNoDevice
NO_GPU = (35, 100)

package = Path(plimvard.__file__).parent
assert Path(plimvard.library()._name) == package / "libPlimvard.so.0.1", plimvard.library()._name
assert not list(package.glob("*cpurt*")), "the CUDA package holds the CPU stand-in"
assert plimvard.backend() == "cuda", plimvard.backend()
try:
    buffer = plimvard.DeviceBuffer(64)
except plimvard.PlimvardError as error:
    assert error.code in NO_GPU, error
    print(f"no GPU here: {error}")
else:
    with buffer:
        assert buffer.__dlpack_device__()[0] == 2, buffer.__dlpack_device__()  # kDLCUDA
        interface = buffer.__cuda_array_interface__
        assert interface["data"] == (buffer.pointer, False) and interface["shape"] == (64,), interface
    print("CUDA buffers shown through DLPack and the CUDA array interface")
