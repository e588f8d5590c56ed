#!/usr/bin/env python3
"""The CUDA 11 build of the device modules for compute capability 5.2, which
this machine's toolkit can no longer target.

  install DIR           a virtual environment in DIR with NVRTC 11.8 and its
                        ptxas, from PyPI, at pinned versions (once)
  compile DIR OUT ...   every device module through NVRTC 11.8 to PTX for
                        compute_52 with the library's device options, into
                        OUT/<module>.ptx, listed in OUT/ptx_files.txt
"""

import argparse
import ctypes
import glob
import os
import subprocess
import sys
import venv

PACKAGES = ["nvidia-cuda-nvrtc-cu11==11.8.89", "nvidia-cuda-nvcc-cu11==11.8.89"]
ARCHITECTURE = "52"


def tool(directory, pattern):
    found = glob.glob(os.path.join(directory, "lib", "python3*", "site-packages", "nvidia", pattern))
    if not found:
        raise SystemExit(f"{pattern} is not installed in {directory}; run the install step")
    return found[0]


def install(directory):
    stamp = os.path.join(directory, "installed.txt")
    if os.path.exists(stamp) and open(stamp).read().split() == PACKAGES:
        print(f"{' '.join(PACKAGES)} already in {directory}")
        return 0
    venv.create(directory, with_pip=True, clear=True)
    python = os.path.join(directory, "bin", "python")
    subprocess.run([python, "-m", "pip", "install", "--quiet", "--disable-pip-version-check", *PACKAGES], check=True)
    with open(stamp, "w") as out:
        out.write("\n".join(PACKAGES) + "\n")
    print(f"installed {' '.join(PACKAGES)} in {directory}")
    return 0


class Nvrtc:
    def __init__(self, path):
        self.lib = ctypes.CDLL(path)
        self.lib.nvrtcGetErrorString.restype = ctypes.c_char_p

    def check(self, result, what):
        if result != 0:
            raise RuntimeError(f"{what}: {self.lib.nvrtcGetErrorString(result).decode()}")

    def compile(self, source, name, options):
        program = ctypes.c_void_p()
        self.check(self.lib.nvrtcCreateProgram(ctypes.byref(program), source.encode(), name.encode(), 0, None, None),
                   "nvrtcCreateProgram")
        try:
            encoded = [option.encode() for option in options]
            array = (ctypes.c_char_p * len(encoded))(*encoded)
            result = self.lib.nvrtcCompileProgram(program, len(encoded), array)
            size = ctypes.c_size_t()
            self.lib.nvrtcGetProgramLogSize(program, ctypes.byref(size))
            log = ctypes.create_string_buffer(size.value)
            self.lib.nvrtcGetProgramLog(program, log)
            if result != 0:
                raise RuntimeError(f"{name} does not compile:\n{log.value.decode()}")
            self.lib.nvrtcGetPTXSize(program, ctypes.byref(size))
            ptx = ctypes.create_string_buffer(size.value)
            self.check(self.lib.nvrtcGetPTX(program, ptx), "nvrtcGetPTX")
            return ptx.value.decode(), log.value.decode()
        finally:
            self.lib.nvrtcDestroyProgram(ctypes.byref(program))


def compile_modules(directory, output, include, options, defines, sources):
    nvrtc = Nvrtc(tool(directory, os.path.join("cuda_nvrtc", "lib", "libnvrtc.so.11*")))
    flags = [f"--gpu-architecture=compute_{ARCHITECTURE}", "-std=c++17", f"-I{include}",
             *options, *(f"-D{define}" for define in defines)]
    os.makedirs(output, exist_ok=True)
    listed = []
    for source in sources:
        module = os.path.splitext(os.path.basename(source))[0]
        with open(source) as text:
            ptx, log = nvrtc.compile(text.read(), source, flags)
        path = os.path.join(output, module + ".ptx")
        with open(path, "w") as out:
            out.write(ptx)
        print(f"{source}: NVRTC 11.8 to {path}" + (f"\n{log.strip()}" if log.strip() else ""))
        listed.append(path)
    with open(os.path.join(output, "ptx_files.txt"), "w") as out:
        out.write("\n".join(listed) + "\n")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    steps = parser.add_subparsers(dest="step", required=True)
    steps.add_parser("install").add_argument("directory")
    step = steps.add_parser("compile")
    step.add_argument("directory")
    step.add_argument("output")
    step.add_argument("--include", required=True, help="the project's source root")
    step.add_argument("--option", action="append", default=[], help="a device compile option of the library")
    step.add_argument("--define", action="append", default=[])
    step.add_argument("sources", nargs="+")
    args = parser.parse_args()
    if args.step == "install":
        return install(args.directory)
    return compile_modules(args.directory, args.output, args.include, args.option, args.define, args.sources)


if __name__ == "__main__":
    sys.exit(main())
