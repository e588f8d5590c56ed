"""Conversions and resizes through the bindings, compared byte for byte with
the C suites' expectations and with the NumPy models."""
import numpy as np
import pytest

import models
import plimvard
from device import FILL, filled_buffer
from plimvard import ColorStandard, DeviceBuffer

GUARD = 256  # bytes past a destination's payload that must stay FILL


def test_every_case_of_the_c_suites(fixture_case):
    kind, n, path = fixture_case
    source = np.fromfile(path.with_suffix(".src"), dtype=np.uint8)
    expected = np.fromfile(path.with_suffix(".expected"), dtype=np.uint8)
    with DeviceBuffer(source.size) as src, filled_buffer(expected.size + GUARD) as dst:
        src.upload(source)
        if kind == "convert":
            width, height, src_pitch, dst_pitch, code = n
            plimvard.nv12_to_rgba32_device(src, src_pitch, dst, dst_pitch, width, height, code)
        else:
            src_width, src_height, src_pitch, dst_width, dst_height, dst_pitch, batch = n
            plimvard.resize_nv12_batch(src, src_pitch, src_width, src_height, dst, dst_pitch, dst_width, dst_height,
                                       batch)
        actual = dst.download()
    np.testing.assert_array_equal(actual[: expected.size], expected)
    assert (actual[expected.size:] == FILL).all(), "a byte past the destination was written"


def random_frame(rows, columns, seed):
    return np.random.default_rng(seed).integers(0, 256, (rows, columns), dtype=np.uint8)


@pytest.mark.parametrize("width, height", [(2, 2), (6, 4), (64, 4), (66, 10), (130, 34), (640, 360), (7, 5), (3, 2)])
@pytest.mark.parametrize("code", [1, 4, 5, 6, 7, 9, 10, 0, -1, 11, 2**31 - 1])
def test_conversion_matches_the_model(width, height, code):
    columns = width + width % 2
    nv12 = random_frame(height + (height + 1) // 2, columns, seed=width * 1000 + height)
    pixels = plimvard.nv12_to_rgba32(nv12, code, width=width)
    assert pixels.shape == (height, width, 4) and pixels.dtype == np.uint8
    np.testing.assert_array_equal(pixels, models.convert(nv12, width, height, code, np.zeros_like(pixels)))


def test_conversion_of_device_buffers_with_pitch_slack_matches_the_model():
    width, height, src_pitch, dst_pitch = 100, 50, 128, 448
    nv12 = random_frame(height + height // 2, src_pitch, seed=7)
    with DeviceBuffer(nv12.size) as src, filled_buffer(height * dst_pitch) as dst:
        src.upload(nv12)
        plimvard.nv12_to_rgba32_device(src, src_pitch, dst, dst_pitch, width, height, ColorStandard.BT601)
        written = dst.download().reshape(height, dst_pitch)
    expected = np.full((height, dst_pitch), FILL, dtype=np.uint8)
    models.convert(nv12, width, height, 6, expected[:, : 4 * width].reshape(height, width, 4))
    np.testing.assert_array_equal(written, expected)


def test_black_and_white_are_exact_under_every_standard():
    for standard in ColorStandard:
        for luma, level in ((16, 0), (235, 255)):
            nv12 = np.full((6, 8), 128, dtype=np.uint8)
            nv12[:4] = luma
            pixels = plimvard.nv12_to_rgba32(nv12, standard)
            assert (pixels[..., :3] == level).all() and (pixels[..., 3] == 255).all(), (standard, luma)


def test_odd_sizes_leave_the_last_column_and_row_zero():
    nv12 = np.full((5, 6), 235, dtype=np.uint8)  # 5 x 3 pixels, white
    nv12[3:] = 128
    pixels = plimvard.nv12_to_rgba32(nv12, width=5)
    assert (pixels[:2, :4] == 255).all()
    assert (pixels[2] == 0).all() and (pixels[:, 4] == 0).all()


@pytest.mark.parametrize(
    "geometry",
    [
        (16, 8, 8, 4, 3),
        (8, 6, 16, 12, 3),
        (7, 5, 5, 3, 2),
        (6, 4, 9, 7, 3),
        (2, 3, 2, 3, 2),
        (5, 4, 20, 4, 1),
        (64, 16, 33, 9, 1),
        (16, 8, 10, 6, 40),
        (4, 1200, 4, 576, 2),
        (4, 800, 4, 540, 2),
        (1920, 1080, 1280, 720, 2),
        (30, 20, 400, 300, 2),
    ],
    ids=lambda g: "%dx%d to %dx%d, %d frames" % g,
)
def test_resize_matches_the_model(geometry):
    src_width, src_height, dst_width, dst_height, batch = geometry
    frames = np.random.default_rng(src_width + dst_height).integers(
        0, 256, (batch, src_height + (src_height + 1) // 2, src_width), dtype=np.uint8)
    resized = plimvard.resize_nv12_frames(frames, dst_width, dst_height)
    assert resized.shape == (batch, dst_height + dst_height // 2, dst_width)
    expected = models.resize(frames, src_width, src_height, dst_width, dst_height, np.zeros_like(resized))
    np.testing.assert_array_equal(resized, expected)


def test_worked_examples_of_the_resize():
    # Two 4x4 frames to 2x2: the top-left sample of each 2x2 block, the first chroma pair.
    frames = np.array([[[16 * b + 4 * row + c for c in range(4)] for row in range(4)]
                       + [[16 * b + 100 + 4 * row + c for c in range(4)] for row in range(2)] for b in range(2)],
                      dtype=np.uint8)
    np.testing.assert_array_equal(plimvard.resize_nv12_frames(frames, 2, 2),
                                  [[[0, 2], [8, 10], [100, 101]], [[16, 18], [24, 26], [116, 117]]])
    # One 2x2 frame to 4x4: every sample twice across and down.
    frame = np.array([[[10, 20], [30, 40], [50, 60]]], dtype=np.uint8)
    np.testing.assert_array_equal(
        plimvard.resize_nv12_frames(frame, 4, 4)[0],
        [[10, 10, 20, 20], [10, 10, 20, 20], [30, 30, 40, 40], [30, 30, 40, 40], [50, 60, 50, 60], [50, 60, 50, 60]])
