"""Bad arguments raise before the library is called, and nothing is written."""
import numpy as np
import pytest

import plimvard
from device import FILL, filled_buffer
from plimvard import DeviceBuffer

# A valid 8x4 conversion (src_pitch 8, dst_pitch 32), one argument wrong at a
# time: (src_pitch, dst_pitch, width, height), words the message must contain.
CONVERSIONS = {
    "zero width": ((8, 32, 0, 4), "width must be at least 1"),
    "negative height": ((8, 32, 8, -4), "height must be at least 1"),
    "odd source pitch": ((9, 32, 8, 4), "src_pitch 9"),
    "source pitch below the width": ((6, 32, 8, 4), "src_pitch 6"),
    "destination pitch not a multiple of 8": ((8, 36, 8, 4), "dst_pitch 36"),
    "destination pitch below 4 * width": ((8, 24, 8, 4), "dst_pitch 24"),
    "source buffer too short": ((8, 32, 8, 6), "src holds 48 bytes"),
    "destination buffer too short": ((8, 40, 8, 4), "dst holds 128 bytes"),
    "more rows than a launch covers": ((8, 32, 8, 262141), "262140"),
    "height * pitch past 2^31": ((1 << 24, 32, 8, 128), "2^31"),
    "width past 32 bits, which ctypes would wrap": ((8, 32, 2**32 + 8, 4), "not a 32-bit integer"),
}

# The two 4x4 frames to 2x2 of the worked example, one argument wrong at a time:
# (src_pitch, src_width, src_height, dst_pitch, dst_width, dst_height, batch_count).
RESIZES = {
    "source width 1": ((32, 1, 4, 2, 2, 2, 2), "src_width 1"),
    "source wider than a view": ((32, 131073, 4, 2, 2, 2, 2), "131072"),
    "zero source height": ((32, 4, 0, 2, 2, 2, 2), "src_height must be at least 1"),
    "zero destination width": ((32, 4, 4, 2, 0, 2, 2), "dst_width must be at least 1"),
    "negative destination height": ((32, 4, 4, 2, 2, -2, 2), "dst_height must be at least 1"),
    "no frames": ((32, 4, 4, 2, 2, 2, 0), "batch_count must be at least 1"),
    "source pitch not a multiple of 32": ((48, 4, 4, 2, 2, 2, 2), "src_pitch 48"),
    "source pitch past a view's": ((1 << 22, 4, 4, 2, 2, 2, 2), "src_pitch 4194304"),
    "odd destination pitch": ((32, 4, 4, 3, 2, 2, 2), "dst_pitch 3"),
    "destination pitch below its width": ((32, 4, 4, 2, 4, 2, 2), "dst_pitch 2"),
    "source stack past 65000 rows": ((32, 4, 43334, 2, 2, 2, 1), "65000"),
    "more frames than the source holds": ((32, 4, 4, 2, 2, 2, 3), "src holds 384 bytes"),
    "destination buffer too short": ((32, 4, 4, 2, 2, 4, 2), "dst holds 12 bytes"),
    "more block rows than a launch": ((32, 4, 4, 2, 2, 4194240, 1), "block rows"),
    "destination frame past 2^31": ((32, 4, 4, 1 << 20, 2, 2048, 1), "2^31"),
}


@pytest.fixture
def conversion_buffers():
    with DeviceBuffer(8 * 6) as src, filled_buffer(32 * 4) as dst:
        src.upload(np.zeros(8 * 6, dtype=np.uint8))
        yield src, dst


@pytest.fixture
def resize_buffers():
    with DeviceBuffer(2 * 6 * 32) as src, filled_buffer(12) as dst:
        src.upload(np.zeros(2 * 6 * 32, dtype=np.uint8))
        yield src, dst


@pytest.mark.parametrize("args, words", CONVERSIONS.values(), ids=CONVERSIONS.keys())
def test_a_bad_conversion_argument_raises_and_writes_nothing(conversion_buffers, args, words):
    src, dst = conversion_buffers
    src_pitch, dst_pitch, width, height = args
    with pytest.raises(ValueError, match=words.replace("*", r"\*").replace("^", r"\^")):
        plimvard.nv12_to_rgba32_device(src, src_pitch, dst, dst_pitch, width, height)
    assert (dst.download() == FILL).all()


def test_the_conversion_the_cases_break_is_valid(conversion_buffers):
    src, dst = conversion_buffers
    plimvard.nv12_to_rgba32_device(src, 8, dst, 32, 8, 4)
    assert not (dst.download() == FILL).any()


@pytest.mark.parametrize("args, words", RESIZES.values(), ids=RESIZES.keys())
def test_a_bad_resize_argument_raises_and_writes_nothing(resize_buffers, args, words):
    src, dst = resize_buffers
    src_pitch, src_width, src_height, dst_pitch, dst_width, dst_height, batch = args
    with pytest.raises(ValueError, match=words.replace("^", r"\^")):
        plimvard.resize_nv12_batch(src, src_pitch, src_width, src_height, dst, dst_pitch, dst_width, dst_height,
                                   batch)
    assert (dst.download() == FILL).all()


def test_the_resize_the_cases_break_is_valid(resize_buffers):
    src, dst = resize_buffers
    plimvard.resize_nv12_batch(src, 32, 4, 4, dst, 2, 2, 2, 2)
    assert not (dst.download() == FILL).any()


def test_one_buffer_as_source_and_destination_is_refused(resize_buffers):
    _, dst = resize_buffers
    with pytest.raises(ValueError, match="different buffers"):
        plimvard.resize_nv12_batch(dst, 32, 2, 2, dst, 2, 2, 2, 1)
    assert (dst.download() == FILL).all()


def test_closed_and_foreign_buffers_are_refused(conversion_buffers):
    src, dst = conversion_buffers
    closed = DeviceBuffer(48)
    closed.close()
    with pytest.raises(ValueError, match="src is closed"):
        plimvard.nv12_to_rgba32_device(closed, 8, dst, 32, 8, 4)
    with pytest.raises(TypeError, match="src must be a DeviceBuffer"):
        plimvard.nv12_to_rgba32_device(src.pointer, 8, dst, 32, 8, 4)
    assert (dst.download() == FILL).all()


@pytest.mark.parametrize(
    "nv12, width, words",
    [
        (np.zeros((6, 8), dtype=np.uint16), None, "uint8"),
        (np.zeros(48, dtype=np.uint8), None, "2-dimensional"),
        (np.zeros((7, 8), dtype=np.uint8), None, "7 rows are not"),
        (np.zeros((1, 8), dtype=np.uint8), None, "1 rows are not"),
        (np.zeros((6, 7), dtype=np.uint8), None, "7 bytes is odd"),
        (np.zeros((6, 8), dtype=np.uint8), 9, "width 9"),
        (np.zeros((6, 8), dtype=np.uint8), 0, "width 0"),
    ],
)
def test_host_frames_that_are_not_nv12_are_refused(nv12, width, words):
    with pytest.raises(ValueError, match=words):
        plimvard.nv12_to_rgba32(nv12, width=width)


def test_host_batches_that_are_not_nv12_are_refused():
    with pytest.raises(ValueError, match="3-dimensional"):
        plimvard.resize_nv12_frames(np.zeros((6, 8), dtype=np.uint8), 4, 4)
    with pytest.raises(ValueError, match="number of frames must be at least 1"):
        plimvard.resize_nv12_frames(np.zeros((0, 6, 8), dtype=np.uint8), 4, 4)
    with pytest.raises(ValueError, match="dst_height must be at least 1"):
        plimvard.resize_nv12_frames(np.zeros((1, 6, 8), dtype=np.uint8), 4, 0)
    with pytest.raises(TypeError, match="numpy array"):
        plimvard.resize_nv12_frames(b"\0" * 48, 4, 4)
