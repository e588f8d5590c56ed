"""Device buffers, the memory exports' statuses, faults and finding the library."""
import ctypes
import importlib.metadata
import json
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import plimvard
from device import FILL, filled_buffer
from plimvard import DeviceBuffer, Error, MemcpyKind, PlimvardError

CHECKOUT = Path(__file__).resolve().parents[3]


def test_copies_stay_inside_the_buffer_and_the_host_data():
    with DeviceBuffer(16) as buffer:
        buffer.upload(np.zeros(16, dtype=np.uint8))
        buffer.upload(bytes(range(1, 7)), offset=10)
        np.testing.assert_array_equal(buffer.download(6, offset=10), [1, 2, 3, 4, 5, 6])
        np.testing.assert_array_equal(buffer.download(offset=8), [0, 0, 1, 2, 3, 4, 5, 6])
        for call, words in [
            (lambda: buffer.upload(bytes(8), offset=9), "offset 9 and count 8"),
            (lambda: buffer.upload(bytes(1), offset=-1), "offset -1"),
            (lambda: buffer.download(17), "count 17"),
            (lambda: buffer.download(offset=17), "count -1"),
        ]:
            with pytest.raises(ValueError, match=words):
                call()
        np.testing.assert_array_equal(buffer.download(6, offset=10), [1, 2, 3, 4, 5, 6])


def test_an_array_uploads_its_bytes_in_order_whatever_its_layout():
    frame = np.arange(24, dtype=np.uint8).reshape(4, 6)
    with DeviceBuffer(12) as buffer:
        buffer.upload(frame[::2])  # not contiguous
        np.testing.assert_array_equal(buffer.download(), np.concatenate([frame[0], frame[2]]))


def test_a_buffer_is_freed_once_and_unusable_after():
    with DeviceBuffer(64) as buffer:
        pointer = buffer.pointer
    assert buffer.closed
    buffer.close()
    with pytest.raises(ValueError, match="closed"):
        buffer.download()
    assert plimvard.library().CudaFree(pointer) == Error.INVALID_VALUE, "the allocation was not freed"


def test_allocation_errors_raise_with_the_runtime_status():
    with pytest.raises(ValueError, match="at least one byte"):
        DeviceBuffer(0)
    with pytest.raises(PlimvardError) as raised:
        DeviceBuffer(1 << 50)
    assert raised.value.code == Error.MEMORY_ALLOCATION


def test_the_memory_exports_hand_the_runtime_statuses_back():
    lib = plimvard.library()
    device = ctypes.c_void_p()
    assert lib.CudaMalloc(ctypes.byref(device), 512) == Error.SUCCESS
    host = ctypes.create_string_buffer(1024)
    assert lib.CudaMemcpy(host, device, 512, MemcpyKind.DEVICE_TO_HOST) == Error.SUCCESS
    assert lib.CudaMemcpy(host, device, 512, 7) == Error.INVALID_MEMCPY_DIRECTION
    assert lib.CudaMemcpy(host, device, 513 + 4096, MemcpyKind.DEVICE_TO_HOST) == Error.INVALID_VALUE
    assert lib.CudaFree(device) == Error.SUCCESS
    assert lib.CudaFree(device) == Error.INVALID_VALUE


def test_a_kernel_fault_is_reported_by_every_later_download_until_a_reset():
    # The export unchecked, with a misaligned destination: every store faults.
    with DeviceBuffer(48) as src, filled_buffer(32 * 4 + 8) as dst:
        plimvard.library().CudaNv12ToColor32(src.pointer, 8, dst.pointer + 4, 32, 8, 4, 1)
        for _ in range(2):
            with pytest.raises(PlimvardError) as raised:
                dst.download()
            assert raised.value.code == 716  # cudaErrorMisalignedAddress
        # The fault stands for the process, as on a GPU; the CPU backend's
        # runtime, loaded with the library, resets the device.
        assert ctypes.CDLL("libplimvard_cpurt.so.0.1").cudaDeviceReset() == 0
        assert (dst.download() == FILL).all()


def run_python(code, **environment):
    """Runs `code` in a new interpreter; an environment value of None removes the variable."""
    merged = {**os.environ, **environment}
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=False,
                          env={name: value for name, value in merged.items() if value is not None})


def test_installed_the_package_loads_its_own_copy_of_the_library_and_runtime():
    package = Path(plimvard.__file__).parent
    assert package.is_relative_to(Path(sys.prefix)), "the tests must run the installed package"
    assert Path(plimvard.library()._name) == package / "libPlimvard.so.0.1"
    assert plimvard.backend() == "cpu"
    loaded = {Path(line.split()[-1]).name: Path(line.split()[-1]) for line in
              Path("/proc/self/maps").read_text().splitlines() if "plimvard_cpurt" in line or "Plimvard" in line}
    assert loaded["libplimvard_cpurt.so.0.1"].parent == package, "the stand-in came from elsewhere"


def test_the_version_is_the_version_headers(header_version):
    assert plimvard.__version__ == header_version
    assert importlib.metadata.version("plimvard") == header_version


def link_libraries(directory):
    """Links the package's library and stand-in into `directory`, as an installed prefix holds them."""
    directory.mkdir(exist_ok=True)
    for library in ("libPlimvard.so.0.1", "libplimvard_cpurt.so.0.1"):
        (directory / library).symlink_to(Path(plimvard.__file__).parent / library)


def test_plimvard_library_names_the_library_to_load(tmp_path):
    link_libraries(tmp_path)
    directory = run_python("import plimvard; print(plimvard.nv12_to_rgba32.__name__, plimvard.library()._name)",
                           PLIMVARD_LIBRARY=str(tmp_path))
    assert directory.returncode == 0, directory.stderr
    assert directory.stdout.split()[1] == str(tmp_path / "libPlimvard.so.0.1")
    missing = run_python("import plimvard; plimvard.DeviceBuffer(16)", PLIMVARD_LIBRARY="/nonexistent/libPlimvard.so")
    assert missing.returncode != 0
    assert "LibraryNotFoundError" in missing.stderr and "/nonexistent/libPlimvard.so" in missing.stderr
    assert "set PLIMVARD_LIBRARY" in missing.stderr


def test_imported_from_a_checkout_the_package_tries_its_build_tree_first(header_version):
    source = CHECKOUT / "bindings" / "python"
    listed = run_python("import json, plimvard, plimvard._native as n; "
                        "print(json.dumps([n._candidates(), plimvard.__version__]))",
                        PLIMVARD_LIBRARY=None, PYTHONPATH=str(source))
    assert listed.returncode == 0, listed.stderr
    candidates, version = json.loads(listed.stdout)
    assert version == header_version
    built = [str(CHECKOUT / build / name) for build in ("build/cpu-release", "build/cuda")
             for name in ("libPlimvard.so.0.1", "libPlimvard.so") if (CHECKOUT / build / name).exists()]
    assert candidates[: len(built)] == built
    assert candidates[-2:] == ["libPlimvard.so.0.1", "libPlimvard.so"], "the loader's own search comes last"


def test_without_a_copy_of_its_own_the_package_finds_the_library_by_its_soname(tmp_path):
    # The package's modules alone, outside a checkout, and the library on the loader's path.
    shutil.copytree(Path(plimvard.__file__).parent, tmp_path / "plimvard", ignore=shutil.ignore_patterns("*.so*"))
    link_libraries(tmp_path / "lib")
    code = ("import numpy as np, plimvard; grey = np.full((3, 2), 128, np.uint8); "
            "print(plimvard.library()._name, *plimvard.nv12_to_rgba32(grey)[0, 0])")
    loaded = run_python(code, PLIMVARD_LIBRARY=None, PYTHONPATH=str(tmp_path),
                        LD_LIBRARY_PATH=str(tmp_path / "lib"))
    assert loaded.returncode == 0, loaded.stderr
    grey = plimvard.nv12_to_rgba32(np.full((3, 2), 128, np.uint8))
    assert loaded.stdout.split() == ["libPlimvard.so.0.1", *map(str, grey[0, 0])]


def test_the_enums_have_the_values_of_the_header():
    header = (CHECKOUT / "include" / "plimvard.h").read_text()
    # Decimal values only: the enums' hexadecimal range markers are no codes.
    declared = {name: int(value) for name, value in re.findall(r"\b(Plimvard\w+) = (\d+)\b", header)}

    def c_name(prefix, member):
        return "Plimvard" + prefix + "".join(word.capitalize() for word in member.name.split("_"))

    bound = {c_name("Memcpy", member): member.value for member in MemcpyKind}
    bound.update({c_name("" if member is Error.SUCCESS else "Error", member): member.value for member in Error})
    assert bound == declared


def test_the_installed_package_is_typed(tmp_path):
    assert (Path(plimvard.__file__).parent / "py.typed").is_file()
    program = tmp_path / "user.py"
    program.write_text("import numpy as np\nimport plimvard\n\n"
                       "pixels: np.ndarray = plimvard.nv12_to_rgba32(np.zeros((3, 2), np.uint8))\n"
                       "backend: str = plimvard.backend()\n"
                       "plimvard.resize_nv12_frames(np.zeros((1, 3, 2), np.uint8), '2', 2)\n")
    checked = subprocess.run([sys.executable, "-m", "mypy", "--cache-dir", str(tmp_path / "cache"), str(program)],
                             capture_output=True, text=True, check=False)
    errors = [line for line in checked.stdout.splitlines() if ": error:" in line]
    assert len(errors) == 1 and 'Argument 2 to "resize_nv12_frames" has incompatible type "str"' in errors[0], \
        checked.stdout
