"""Per-pixel models of the conversion and the resize in NumPy, written from
the library's documented behaviour apart from its C test references."""
import numpy as np

# The single-precision matrices uploaded for each colour standard, as bit
# patterns (rows R, G, B; columns Y, U, V).
_BT709 = [0x3F950A85, 0, 0x3FEAB5BD, 0x3F950A85, 0xBE5F5A23, 0xBF0B8A1D, 0x3F950A85, 0x400A47C4, 0]
_MATRICES = {
    4: [0x3F950A85, 0, 0x3FD0A854, 0x3F950A85, 0xBEC5D883, 0xBF5431B2, 0x3F950A85, 0x4004A586, 0],
    5: [0x3F950A85, 0, 0x3FD0F4A3, 0x3F950A85, 0xBECD296B, 0xBF54DF0D, 0x3F950A85, 0x40040CE8, 0],
    7: [0x3F950A85, 0, 0x3FEAE386, 0x3F950A85, 0xBE871A9C, 0xBF0E1290, 0x3F950A85, 0x40081314, 0],
    9: [0x3F959F90, 0, 0x3FDCA26F, 0x3F959F90, 0xBE44F7C5, 0xBF2AF9BA, 0x3F959F90, 0x400CC029, 0],
}
_MATRICES[6] = _MATRICES[5]
_MATRICES[10] = _MATRICES[9]


def matrix(code):
    return np.array(_MATRICES.get(code, _BT709), dtype=np.uint32).view(np.float32)


def convert(nv12, width, height, code, out):
    """Writes into `out` (height, width, 4) the pixels of every whole 2x2 block
    of the NV12 frame `nv12` (2-D, one row per row): Y' = Y - 16, U' = U - 128,
    V' = V - 128; channel = (m_V * V') + fma(Y', m_Y, m_U * U') in single
    precision, each product and sum rounded to nearest; clamped to [0, 255]
    and truncated; alpha 255."""
    rows, columns = height // 2 * 2, width // 2 * 2
    if rows == 0 or columns == 0:
        return out
    y = nv12[:rows, :columns].astype(np.float32) - np.float32(16)
    chroma = nv12[height:height + rows // 2, :columns].astype(np.float32) - np.float32(128)
    u = np.repeat(np.repeat(chroma[:, 0::2], 2, axis=0), 2, axis=1)
    v = np.repeat(np.repeat(chroma[:, 1::2], 2, axis=0), 2, axis=1)
    m = matrix(code)
    for channel in range(3):
        mu = m[3 * channel + 1] * u
        mv = m[3 * channel + 2] * v
        # The fused multiply-add, rounded once: Y' * m_Y + m_U * U' is exact in
        # double precision (8-bit by 24-bit products, sums of less than 53 bits).
        fused = (y.astype(np.float64) * np.float64(m[3 * channel]) + mu.astype(np.float64)).astype(np.float32)
        out[:rows, :columns, channel] = np.clip(mv + fused, np.float32(0), np.float32(255)).astype(np.uint8)
    out[:rows, :columns, 3] = 255
    return out


def _nearest(scale, positions, first, last):
    return np.clip(np.floor(scale * positions.astype(np.float32)).astype(np.int64), first, last)


def resize(frames, src_width, src_height, dst_width, dst_height, out):
    """Writes into `out` (batch, dst rows, >= dst_width) the resize of each
    NV12 frame of `frames` (batch, src rows, >= src_width) from its own frame:
    destination luma (r, c) from source luma (floor(sy r), floor(sx c)),
    chroma row j from source frame row floor(sy (dst_height + j)) kept within
    the chroma rows, chroma pair k from pair floor(sx k) of the src_width // 2
    whole pairs; sx, sy and the products in single precision. Only whole 2x2
    luma blocks and their chroma pairs."""
    rows, columns = dst_height // 2 * 2, dst_width // 2 * 2
    if rows <= 0 or columns <= 0:
        return out
    sx = np.float32(src_width) / np.float32(dst_width)
    sy = np.float32(src_height) / np.float32(dst_height)
    source_rows = src_height + (src_height + 1) // 2
    luma_rows = _nearest(sy, np.arange(rows), 0, src_height - 1)
    luma_columns = _nearest(sx, np.arange(columns), 0, src_width - 1)
    out[:, :rows, :columns] = frames[:, luma_rows][:, :, luma_columns]
    chroma_rows = _nearest(sy, dst_height + np.arange(rows // 2), src_height, source_rows - 1)
    pairs = _nearest(sx, np.arange(columns // 2), 0, src_width // 2 - 1)
    chroma = frames[:, chroma_rows]
    out[:, dst_height:dst_height + rows // 2, 0:columns:2] = chroma[:, :, 2 * pairs]
    out[:, dst_height:dst_height + rows // 2, 1:columns:2] = chroma[:, :, 2 * pairs + 1]
    return out
