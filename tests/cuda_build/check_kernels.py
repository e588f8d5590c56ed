#!/usr/bin/env python3
"""Checks the device modules' PTX, kernel by kernel, against the arithmetic and
memory accesses that the kernels' code prescribes, and ptxas's report of
their machine code for local memory and spills.

Every single-precision step of a kernel goes through an explicit helper that
the compiler must emit as one instruction with round-to-nearest: __fmaf_rn as
fma.rn.f32, __fmul_rn as mul.rn.f32, __fadd_rn as add.rn.f32, __fdiv_rn as
div.rn.f32. A compiler that fuses a product into an addition, splits a fused
step, or turns a division into a reciprocal changes these counts, and any
other floating-point arithmetic instruction fails the check outright.
"""

import argparse
import collections
import os
import re
import subprocess
import sys

# Per thread, derived from each family's code (i2f: integers converted to
# float; f2i: floats truncated to integers; flr: floats rounded down):
#
# YuvToRgbKernel, 4:2:0 to packed: a 2x2 block, one chroma pair. The U and V
# products of the three matrix rows are rounded once for the block (6 mul);
# each of the 4 pixels x 3 channels fuses its luma term onto the U product
# (12 fma) and adds the V product separately (12 add). Offsets: 4 luma and 2
# chroma samples to float (6 i2f); 12 channels truncated (12 f2i). Loads: two
# luma pairs and the chroma pair; stores: one two-pixel unit per row.
#
# YuvToRgbPlanarKernel, 4:2:0 to planar: the same arithmetic; each of the
# three planes gets one two-byte store per row (6 stores).
#
# Yuv444ToRgbKernel, 4:4:4 to packed: two pixels with their own chroma. Each
# pixel and channel rounds its U product (6 mul), fuses the luma term onto it
# and fuses the V term onto that (12 fma), no separate addition. 2 luma, 2 U
# and 2 V samples to float (6 i2f); 6 channels truncated (6 f2i). Loads: the
# Y, U and V pairs; one two-pixel store.
#
# Yuv444ToRgbPlanarKernel, 4:4:4 to planar: the same arithmetic; one
# two-byte store per plane (3 stores).
#
# RgbToYuvKernel, BGRA64 to 16-bit 4:2:0: 4 luma values and one U, V pair
# from the block's mean colour, 6 results in all, each a rounded G product
# (6 mul), the R and B terms fused onto it (12 fma), then the offset added
# (6 add). The 12 channels of the four pixels and the 3 means to float, and
# the two offsets 4096 and 32768, each converted once (17 i2f); 6 results
# truncated (6 f2i). Loads: one 16-byte unit per row; stores: two luma pairs
# and the chroma pair.
#
# resizeNV12BatchKernel: both scale factors are correctly rounded quotients
# (2 div). Before the frame loop: the two luma columns and the chroma column
# (3 mul), the two luma rows and the chroma row of the frame (3 mul), each
# product rounded down (4 flr: the chroma column and the three rows) and the
# columns and rows truncated (5 f2i). To float: the four sizes, x, x + 1, tx,
# the two truncated columns and the three row positions before the loop, the
# three stack rows in it (15 i2f). The loop body, once in the code: four luma
# fetches and one chroma fetch (5 tex), two luma pairs and the chroma pair
# stored (3 stores).

# The colour-space members are the rows of the tests' member table; each
# family's counts below, its load and store units from the member's sample
# and pixel formats.
MEMBER_TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "colorspace_member_table.h")

# sampling output         fma mul add div i2f f2i flr  loads stores
FAMILIES = """
k420     kPacked           12   6  12   0   6  12   0   3   2
k420     kPlanar           12   6  12   0   6  12   0   3   6
k444     kPacked           12   6   0   0   6   6   0   3   1
k444     kPlanar           12   6   0   0   6   6   0   3   3
k420     kSemiPlanarYuv    12   6   6   0  17   6   0   2   3
"""

# kernel                                          fma mul add div i2f f2i flr  loads and stores
RESIZE_EXPECTED = """
resizeNV12BatchKernel                               0   6   0   2  15   5   4  5 tex.2d.v4.u32.f32 3 st.global.v2.u8
"""

# Template name: the demangled parameter list every instance must have.
COLORSPACE_PARAMETERS = "(unsigned char const*, int, unsigned char*, int, int, int)"
RESIZE_SIGNATURES = {
    "resizeNV12BatchKernel": "(unsigned long long, unsigned long long, unsigned char*, int, int, int, int, int, int)",
}

# Each module's constant arrays: name and bytes.
MODULE_CONSTANTS = {
    "colorspace_module": {"matYuv2Rgb": 36, "matRgb2Yuv": 36},
    "resize_module": {},
}

COUNTED_ARITHMETIC = {"fma": "fma.rn.f32", "mul": "mul.rn.f32", "add": "add.rn.f32", "div": "div.rn.f32"}
FLOAT_ARITHMETIC = re.compile(
    r"^(add|sub|mul|mad|fma|div|rcp|sqrt|rsqrt|neg|abs|min|max|ex2|lg2|sin|cos|tanh|copysign|testp)\..*\.f(16|32|64)$")
INT_TO_FLOAT = re.compile(r"^cvt\.rn\.f32\.[su](8|16|32|64)$")
FLOAT_TO_INT = re.compile(r"^cvt\.rzi\.[su](8|16|32|64)\.f32$")
ROUND_DOWN = re.compile(r"^cvt\.rmi\.f32\.f32$")
MEMORY_ACCESS = re.compile(r"^(ld|st)\.(global|local|shared|generic)|^(ld|st)\.[uvbsf]|^tex\.|^tld4\.|^suld|^sust|^atom|^red")


Expectation = collections.namedtuple("Expectation", "fma mul add div i2f f2i flr accesses")


def parse_accesses(text):
    """'3 ld.global.v2.u8  2 st.global.v2.u32' -> {'ld.global.v2.u8': 3, ...}"""
    fields = text.split()
    return {fields[i + 1]: int(fields[i]) for i in range(0, len(fields), 2)}


MEMBER_ROW = re.compile(r'^\s*\{"([^"]+)", Sampling::(\w+), Output::(\w+), k(8|16)Bit, k[A-Z][a-z]*(\d+), \w+\},')

# Bytes a pixel -> the PTX access of one two-pixel unit, and how many such
# accesses a unit takes.
ACCESS_UNITS = {1: ("v2.u8", 1), 2: ("v2.u16", 1), 4: ("v2.u32", 1), 8: ("v2.u64", 1)}


def parse_members(path):
    """The member table's rows: (name, sampling, output, sample bytes, pixel bytes)."""
    with open(path) as table:
        rows = [MEMBER_ROW.match(line) for line in table]
    members = [(m.group(1), m.group(2), m.group(3), int(m.group(4)) // 8, int(m.group(5)) // 8) for m in rows if m]
    if not members:
        raise SystemExit(f"no member rows in {path}")
    return members


def member_units(output, sample_bytes, pixel_bytes):
    """Bytes per pixel read and written, as the tests' ColorspaceMember has them."""
    if output == "kSemiPlanarYuv":
        return pixel_bytes, sample_bytes
    return sample_bytes, pixel_bytes if output == "kPacked" else 1


def parse_expected(member_table):
    table = {}
    families = {}
    for line in FAMILIES.strip().splitlines():
        fields = line.split()
        families[(fields[0], fields[1])] = [int(n) for n in fields[2:]]
    for name, sampling, output, sample_bytes, pixel_bytes in parse_members(member_table):
        counts = families.get((sampling, output))
        if counts is None:
            raise SystemExit(f"{name}: no family row for {sampling} {output}")
        read, written = member_units(output, sample_bytes, pixel_bytes)
        if read not in ACCESS_UNITS or written not in ACCESS_UNITS:
            raise SystemExit(f"{name}: no access unit for {read}- or {written}-byte pixels")
        (load, loads), (store, stores) = ACCESS_UNITS[read], ACCESS_UNITS[written]
        accesses = {f"ld.global.{load}": counts[7] * loads, f"st.global.{store}": counts[8] * stores}
        table[name] = Expectation(*counts[:7], accesses)
    row = re.compile(r"^(\S+)\s+" + r"\s+".join([r"(\d+)"] * 7) + r"\s+(.*)$")
    for line in RESIZE_EXPECTED.strip().splitlines():
        match = row.match(line)
        if not match:
            raise SystemExit(f"unreadable row in the expected table: {line!r}")
        numbers = [int(match.group(i)) for i in range(2, 9)]
        table[match.group(1)] = Expectation(*numbers, parse_accesses(match.group(9)))
    return table


def signatures(expected):
    """Template name -> the demangled parameter list every instance must have."""
    found = {name.split("<")[0]: COLORSPACE_PARAMETERS for name in expected}
    found.update(RESIZE_SIGNATURES)
    return found


def demangle(demangler, names):
    result = subprocess.run([demangler], input="\n".join(names) + "\n", capture_output=True, text=True,
                            check=True)
    return dict(zip(names, result.stdout.splitlines()))


def kernel_name(demangled):
    """'void K<uchar2, plimvard::RGBA32, uint2>(...)' -> ('K<uchar2, RGBA32, uint2>', '(...)');
    a function that is no template has no return type in its name."""
    match = re.match(r"^(?:void )?([^(]+)(\(.*\))$", demangled)
    if not match:
        return demangled, ""
    return match.group(1).replace("plimvard::", ""), match.group(2)


def parse_ptx(text):
    """Entry name -> instruction opcodes of its body; constant name -> bytes."""
    entries = {}
    constants = {}
    for match in re.finditer(r"^\.const\s+\.align\s+\d+\s+\.b8\s+(\w+)\[(\d+)\];", text, re.M):
        constants[match.group(1)] = int(match.group(2))
    # nvcc makes every kernel visible, NVRTC template instances weak.
    for match in re.finditer(r"^\.(?:visible|weak)\s+\.entry\s+(\w+)\((.*?)^\}", text, re.M | re.S):
        opcodes = []
        for line in match.group(2).splitlines():
            line = line.strip()
            if not line or line.startswith(("//", ".", "{", "}", ")", "$")):
                continue
            if line.startswith("@"):
                line = line.split(None, 1)[1]
            opcodes.append(line.split()[0].rstrip(";"))
        entries[match.group(1)] = opcodes
    return entries, constants


def module_constant_bytes(report):
    """The user constant bank of the module, from ptxas's first line: 'N bytes cmem[b]'."""
    match = re.search(r"\d+ bytes gmem(?:, (\d+) bytes cmem\[\d+\])?", report)
    return int(match.group(1) or 0) if match else None


def parse_ptxas(report):
    """Entry name -> its 'Function properties' and 'Used' lines, joined."""
    properties = collections.defaultdict(str)
    current = None
    for line in report.splitlines():
        match = re.search(r"Compiling entry function '(\w+)'", line)
        if match:
            current = match.group(1)
        elif current and ("stack frame" in line or "Used" in line or "lmem" in line):
            properties[current] += line.strip() + " "
    return properties


def check_kernel(name, opcodes, expected, machine_code, problems):
    counts = collections.Counter(opcodes)
    found = Expectation(
        *(counts[COUNTED_ARITHMETIC[k]] for k in ("fma", "mul", "add", "div")),
        sum(n for op, n in counts.items() if INT_TO_FLOAT.match(op)),
        sum(n for op, n in counts.items() if FLOAT_TO_INT.match(op)),
        sum(n for op, n in counts.items() if ROUND_DOWN.match(op)),
        {op: n for op, n in counts.items() if MEMORY_ACCESS.match(op) and not op.startswith("ld.param")
         and not op.startswith("ld.const")})
    for field in Expectation._fields:
        if getattr(found, field) != getattr(expected, field):
            problems.append(f"{name}: {field} is {getattr(found, field)}, expected {getattr(expected, field)}")
    other = sorted({op for op in counts if FLOAT_ARITHMETIC.match(op) and op not in COUNTED_ARITHMETIC.values()})
    if other:
        problems.append(f"{name}: floating-point arithmetic outside the explicit helpers: {', '.join(other)}")
    if "call" in counts or any(op.startswith("call.") for op in counts):
        problems.append(f"{name}: calls a function instead of inlining it")
    if not re.search(r"\b0 bytes stack frame, 0 bytes spill stores, 0 bytes spill loads", machine_code):
        problems.append(f"{name}: ptxas reports a stack frame or spills: {machine_code.strip()}")
    if re.search(r"[1-9]\d* bytes lmem", machine_code):
        problems.append(f"{name}: ptxas reports local memory: {machine_code.strip()}")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--ptxas", required=True)
    parser.add_argument("--demangler", required=True)
    parser.add_argument("--arch", required=True, help="machine code that ptxas reports on, e.g. sm_75")
    parser.add_argument("--ptx-list", required=True, help="file naming one PTX file per line")
    parser.add_argument("--members", default=MEMBER_TABLE, help="the tests' table of colour-space members")
    args = parser.parse_args()

    expected = parse_expected(args.members)
    expected_signatures = signatures(expected)
    problems = []
    kernels = {}
    with open(args.ptx_list) as listing:
        ptx_files = [line.strip() for line in listing if line.strip()]
    for path in ptx_files:
        with open(path) as ptx:
            text = ptx.read()
        if re.search(r"^\s*\.(local|func)\b|\bld\.local|\bst\.local", text, re.M):
            problems.append(f"{path}: uses local memory or a separate device function")
        module = os.path.splitext(os.path.basename(path))[0]
        entries, constants = parse_ptx(text)
        if constants != MODULE_CONSTANTS.get(module):
            problems.append(f"{module}: constant arrays {constants}, expected {MODULE_CONSTANTS.get(module)}")
        report = subprocess.run([args.ptxas, f"-arch={args.arch}", "-v", path, "-o", "/dev/null"],
                                capture_output=True, text=True)
        if report.returncode != 0:
            problems.append(f"{path}: ptxas failed: {report.stderr.strip()}")
        info = report.stderr + report.stdout
        if module_constant_bytes(info) != sum(constants.values()):
            problems.append(f"{module}: ptxas places {module_constant_bytes(info)} bytes of constants, "
                            f"the PTX declares {sum(constants.values())}")
        machine_code = parse_ptxas(info)
        for mangled, demangled in demangle(args.demangler, list(entries)).items():
            name, signature = kernel_name(demangled)
            kernels[name] = (entries[mangled], signature, machine_code.get(mangled, ""))

    for name in sorted(set(expected) - set(kernels)):
        problems.append(f"{name}: missing from the device modules")
    for name in sorted(set(kernels) - set(expected)):
        problems.append(f"{name}: a kernel without a row in the expected table")
    for name in sorted(set(expected) & set(kernels)):
        opcodes, signature, machine_code = kernels[name]
        template = name.split("<")[0]
        if signature != expected_signatures.get(template):
            problems.append(f"{name}: parameters {signature}, expected {expected_signatures.get(template)}")
        check_kernel(name, opcodes, expected[name], machine_code, problems)

    for problem in problems:
        print("FAIL:", problem)
    print(f"{len(kernels)} kernels in {len(ptx_files)} modules checked, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
