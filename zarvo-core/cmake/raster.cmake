# Raster printing: FreeType for glyphs, qrcodegen for QR codes, and the CJK fallback fonts
# built into the library.
pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
pkg_check_modules(QRCODEGEN REQUIRED IMPORTED_TARGET qrcodegencpp)
target_link_libraries(zarvo_escpos PRIVATE PkgConfig::FREETYPE PkgConfig::QRCODEGEN)

set(ZARVO_CJK_FONT "/usr/share/fonts/opentype/noto/NotoSansCJK-Thin.ttc"
    CACHE FILEPATH "Font collection with the Noto Sans CJK SC and KR faces, embedded as the raster fallbacks")
if(NOT EXISTS "${ZARVO_CJK_FONT}")
  message(FATAL_ERROR "The CJK fallback font ${ZARVO_CJK_FONT} is missing (package fonts-noto-cjk-extra)")
endif()
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/src/escpos/raster/bundled_fonts.cpp PROPERTIES
  COMPILE_DEFINITIONS "ZARVO_CJK_FONT_PATH=\"${ZARVO_CJK_FONT}\""
  OBJECT_DEPENDS "${ZARVO_CJK_FONT}")
