# SPDX-License-Identifier: BSD-2-Clause-Patent
# The image's file alignment: where each section's bytes begin in the file
# (in memory every section is 4 KiB-aligned whatever this is). 32 bytes, not
# the 512 that PE/COFF names as the least: UEFI loaders place sections by their
# file offsets and never round them, and the open-source firmware framework's
# own converter (GenFw) writes every driver of a GCC build with an alignment of
# 32, or its sections' alignment where that is larger (64 in OVMF). At 512 the
# image would need 3,584 bytes; docs/trust.md, "Size", gives the figures.
set(HIDPROBE_IMAGE_FILE_ALIGNMENT 32)
