// The two CJK fallback fonts, built into the program so that a till prints Chinese and Korean
// names without any font installed. Both are faces of one collection, stored once.
#include "escpos/raster/fonts.hpp"

#ifndef ZARVO_CJK_FONT_PATH
#error "ZARVO_CJK_FONT_PATH must name the CJK font collection to embed"
#endif

__asm__(
    ".section .rodata.zarvo_cjk_font,\"a\",@progbits\n"
    ".balign 16\n"
    ".globl zarvo_cjk_font_begin\n"
    ".hidden zarvo_cjk_font_begin\n"
    "zarvo_cjk_font_begin:\n"
    ".incbin \"" ZARVO_CJK_FONT_PATH
    "\"\n"
    ".globl zarvo_cjk_font_end\n"
    ".hidden zarvo_cjk_font_end\n"
    "zarvo_cjk_font_end:\n"
    ".previous\n");

extern "C" {
extern const std::uint8_t zarvo_cjk_font_begin[] __attribute__((visibility("hidden")));
extern const std::uint8_t zarvo_cjk_font_end[] __attribute__((visibility("hidden")));
}

namespace zarvo_core::escpos::raster {
namespace {
std::span<const std::uint8_t> collection() {
  return {zarvo_cjk_font_begin, std::size_t(zarvo_cjk_font_end - zarvo_cjk_font_begin)};
}
}  // namespace

BundledFont FontSource::bundled_cjk() { return {collection(), "Noto Sans CJK SC"}; }
BundledFont FontSource::bundled_kr() { return {collection(), "Noto Sans CJK KR"}; }

}  // namespace zarvo_core::escpos::raster
