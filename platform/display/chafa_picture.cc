/*
 * Turns RGBA pixels into terminal bytes through libchafa, which is opened at run time and called
 * through a table of function pointers. Chafa::load has to return non-null before a form is looked
 * up or a picture printed, as those paths use the table unchecked. The table, the detected
 * terminal and its supplemented copy are made once, at first use, so later changes to the
 * environment are not seen. Each print builds its own canvas, prints it against one of the two
 * terminal descriptions and releases what it made.
 */
#include "platform/display/chafa_picture.h"

#include <chafa.h>

#include <string>

#include "platform/shared_library.h"

// POSIX leaves this declaration to the program.
extern char** environ;

namespace mevrak {

namespace {

/// The chafa calls the terminal picture needs, looked up when it is first wanted.
struct ChafaCalls {
  // decltype takes the pointer types from chafa's header without using the functions themselves,
  // so the program need not link to the library, yet each call is still checked against its real
  // signature.
  decltype(&chafa_term_db_get_default) termDbGetDefault = nullptr;
  decltype(&chafa_term_db_detect) termDbDetect = nullptr;
  decltype(&chafa_term_db_get_fallback_info) termDbGetFallbackInfo = nullptr;
  decltype(&chafa_term_info_copy) termInfoCopy = nullptr;
  decltype(&chafa_term_info_have_seq) termInfoHaveSeq = nullptr;
  decltype(&chafa_term_info_supplement) termInfoSupplement = nullptr;
  decltype(&chafa_term_info_unref) termInfoUnref = nullptr;
  decltype(&chafa_canvas_config_new) configNew = nullptr;
  decltype(&chafa_canvas_config_unref) configUnref = nullptr;
  decltype(&chafa_canvas_config_set_geometry) configSetGeometry = nullptr;
  decltype(&chafa_canvas_config_set_cell_geometry) configSetCellGeometry = nullptr;
  decltype(&chafa_canvas_config_set_canvas_mode) configSetCanvasMode = nullptr;
  decltype(&chafa_canvas_config_set_pixel_mode) configSetPixelMode = nullptr;
  decltype(&chafa_canvas_config_set_dither_mode) configSetDitherMode = nullptr;
  decltype(&chafa_canvas_config_set_symbol_map) configSetSymbolMap = nullptr;
  decltype(&chafa_canvas_config_set_fg_only_enabled) configSetFgOnlyEnabled = nullptr;
  decltype(&chafa_canvas_config_set_preprocessing_enabled) configSetPreprocessingEnabled = nullptr;
  decltype(&chafa_symbol_map_new) symbolMapNew = nullptr;
  decltype(&chafa_symbol_map_add_by_tags) symbolMapAddByTags = nullptr;
  decltype(&chafa_symbol_map_unref) symbolMapUnref = nullptr;
  decltype(&chafa_canvas_new) canvasNew = nullptr;
  decltype(&chafa_canvas_unref) canvasUnref = nullptr;
  decltype(&chafa_canvas_draw_all_pixels) canvasDrawAllPixels = nullptr;
  decltype(&chafa_canvas_print) canvasPrint = nullptr;
  /// GLib's, found through chafa, which depends on it.
  decltype(&g_string_free) stringFree = nullptr;
};

// The name carries the library's ABI number; the plain .so name usually comes only with
// development packages.
constexpr const char* chafaLibrary = "libchafa.so.0";

// One object serves both the loading and failure(), so a reason recorded while loading is the one
// reported later.
SharedLibrary& chafaShared() {
  static SharedLibrary library(chafaLibrary);
  return library;
}

const ChafaCalls* chafa() {
  // The initialiser runs once and its result is kept even when null: after a failed load, later
  // calls return null without trying again.
  static const ChafaCalls* loaded = []() -> const ChafaCalls* {
    SharedLibrary& library = chafaShared();
    if (!library.opened()) return nullptr;
    static ChafaCalls calls;
    auto load = [&library](auto& call, const char* name) { return library.load(call, name); };
    // The chain stops at the first name that is not found. The table may then be partly filled,
    // which is why null is returned in its place.
    bool complete =
        load(calls.termDbGetDefault, "chafa_term_db_get_default") &&
        load(calls.termDbDetect, "chafa_term_db_detect") &&
        load(calls.termDbGetFallbackInfo, "chafa_term_db_get_fallback_info") &&
        load(calls.termInfoCopy, "chafa_term_info_copy") &&
        load(calls.termInfoHaveSeq, "chafa_term_info_have_seq") &&
        load(calls.termInfoSupplement, "chafa_term_info_supplement") &&
        load(calls.termInfoUnref, "chafa_term_info_unref") &&
        load(calls.configNew, "chafa_canvas_config_new") &&
        load(calls.configUnref, "chafa_canvas_config_unref") &&
        load(calls.configSetGeometry, "chafa_canvas_config_set_geometry") &&
        load(calls.configSetCellGeometry, "chafa_canvas_config_set_cell_geometry") &&
        load(calls.configSetCanvasMode, "chafa_canvas_config_set_canvas_mode") &&
        load(calls.configSetPixelMode, "chafa_canvas_config_set_pixel_mode") &&
        load(calls.configSetDitherMode, "chafa_canvas_config_set_dither_mode") &&
        load(calls.configSetSymbolMap, "chafa_canvas_config_set_symbol_map") &&
        load(calls.configSetFgOnlyEnabled, "chafa_canvas_config_set_fg_only_enabled") &&
        load(calls.configSetPreprocessingEnabled, "chafa_canvas_config_set_preprocessing_enabled") &&
        load(calls.symbolMapNew, "chafa_symbol_map_new") &&
        load(calls.symbolMapAddByTags, "chafa_symbol_map_add_by_tags") &&
        load(calls.symbolMapUnref, "chafa_symbol_map_unref") && load(calls.canvasNew, "chafa_canvas_new") &&
        load(calls.canvasUnref, "chafa_canvas_unref") &&
        load(calls.canvasDrawAllPixels, "chafa_canvas_draw_all_pixels") &&
        load(calls.canvasPrint, "chafa_canvas_print") && load(calls.stringFree, "g_string_free");
    // A library can open and still lack a symbol, for instance when it is too old; this gives
    // failure() a reason for that case.
    if (!complete) library.setFailure(std::string(chafaLibrary) + " lacks a call the terminal picture needs");
    return complete ? &calls : nullptr;
  }();
  return loaded;
}

/// The terminal as chafa's database knows it from the environment; kept for the program's life.
ChafaTermInfo* detectedTerminal() {
  static ChafaTermInfo* info = chafa()->termDbDetect(chafa()->termDbGetDefault(), environ);
  return info;
}

/// The same with every sequence it lacks taken from chafa's fallback, for a form the setting asks for
/// whatever the database says.
ChafaTermInfo* supplementedTerminal() {
  static ChafaTermInfo* info = [] {
    // The detected description is left as it is, because pixelFormFromEnvironment asks it what the
    // terminal really has. Supplemented in place, it would report image sequences that came only
    // from the fallback.
    ChafaTermInfo* copy = chafa()->termInfoCopy(detectedTerminal());
    ChafaTermInfo* fallback = chafa()->termDbGetFallbackInfo(chafa()->termDbGetDefault());
    chafa()->termInfoSupplement(copy, fallback);
    // Only the fallback's reference is dropped; the copy's is held by the static.
    chafa()->termInfoUnref(fallback);
    return copy;
  }();
  return info;
}

// There is no default label, so a compiler that checks switches can warn when a new form has no
// case here.
ChafaPixelMode pixelMode(PictureForm form) {
  switch (form) {
    case PictureForm::sixel:
      return CHAFA_PIXEL_MODE_SIXELS;
    case PictureForm::kitty:
      return CHAFA_PIXEL_MODE_KITTY;
    case PictureForm::iterm:
      return CHAFA_PIXEL_MODE_ITERM2;
    case PictureForm::symbols:
      break;
  }
  return CHAFA_PIXEL_MODE_SYMBOLS;
}

}  // namespace

Chafa* Chafa::load() {
  static Chafa library;
  // The object holds no data: a non-null pointer only tells the caller that the table is complete.
  return chafa() ? &library : nullptr;
}

std::string Chafa::failure() { return chafaShared().failure(); }

std::optional<PictureForm> Chafa::pixelFormFromEnvironment() {
  ChafaTermInfo* info = detectedTerminal();
  // The order is a preference: a terminal known for both kitty and sixel pictures gets kitty.
  if (chafa()->termInfoHaveSeq(info, CHAFA_TERM_SEQ_BEGIN_KITTY_IMMEDIATE_IMAGE_V1))
    return PictureForm::kitty;
  if (chafa()->termInfoHaveSeq(info, CHAFA_TERM_SEQ_BEGIN_ITERM2_IMAGE)) return PictureForm::iterm;
  if (chafa()->termInfoHaveSeq(info, CHAFA_TERM_SEQ_BEGIN_SIXELS)) return PictureForm::sixel;
  return std::nullopt;
}

std::string Chafa::print(const ChafaPicture& picture) {
  const ChafaCalls& calls = *chafa();
  ChafaCanvasConfig* config = calls.configNew();
  // The canvas is measured in cells, and each cell in pixels: 4 by 2 cells of 8 by 16 make 32 by
  // 32 pixels. In the pixel forms a picture of just that size needs no scaling.
  calls.configSetGeometry(config, picture.columns, picture.rows);
  calls.configSetCellGeometry(config, picture.cellWidth, picture.cellHeight);
  calls.configSetPixelMode(config, pixelMode(picture.form));
  // Dithering would scatter dots of other palette colours over flat areas.
  calls.configSetDitherMode(config, CHAFA_DITHER_MODE_NONE);
  // The frame's own colours: no contrast or saturation boost.
  calls.configSetPreprocessingEnabled(config, FALSE);
  // Stays null in the pixel forms, which is what the release at the end tests.
  ChafaSymbolMap* symbols = nullptr;
  if (picture.form == PictureForm::symbols) {
    calls.configSetCanvasMode(config, CHAFA_CANVAS_MODE_INDEXED_16);
    symbols = calls.symbolMapNew();
    // A new map is empty, so these tags are the full choice of characters; the space serves cells
    // without ink.
    calls.symbolMapAddByTags(symbols,
                             static_cast<ChafaSymbolTags>(CHAFA_SYMBOL_TAG_BRAILLE | CHAFA_SYMBOL_TAG_BLOCK |
                                                          CHAFA_SYMBOL_TAG_SPACE));
    calls.configSetSymbolMap(config, symbols);
    // Ink is always a character's, never a cell's background, on any terminal background.
    calls.configSetFgOnlyEnabled(config, TRUE);
  } else {
    // chafa's own palette for sixels, made from a sample of the pixels, merges the frame's thin grey border
    // into the white: the fixed 256 colours hold each of the 16 within a few levels.
    calls.configSetCanvasMode(config, picture.form == PictureForm::sixel ? CHAFA_CANVAS_MODE_INDEXED_256
                                                                         : CHAFA_CANVAS_MODE_TRUECOLOR);
  }
  // The canvas takes its settings from the configuration here, so they all have to be made before
  // this call.
  ChafaCanvas* canvas = calls.canvasNew(config);
  // The last argument is the length of a row in bytes, four a pixel with no padding: 32 pixels
  // make 128. The span must hold that many for every row, 4096 bytes for a picture 32 high.
  calls.canvasDrawAllPixels(canvas, CHAFA_PIXEL_RGBA8_UNASSOCIATED, picture.rgba.data(), picture.width,
                            picture.height, picture.width * 4);
  // A pixel form may have been asked for on a terminal whose entry lacks its sequences, so it
  // needs the supplemented description. Symbols keep to what the terminal is known to take.
  GString* printed = calls.canvasPrint(
      canvas, picture.form == PictureForm::symbols ? detectedTerminal() : supplementedTerminal());
  // The bytes are copied out by length first, because TRUE makes the next call free the characters
  // along with the GString.
  std::string bytes(printed->str, printed->len);
  calls.stringFree(printed, TRUE);
  if (picture.form == PictureForm::kitty) repairKittyPadding(bytes);
  calls.canvasUnref(canvas);
  // These calls drop only this function's own references, one for each object made above.
  if (symbols) calls.symbolMapUnref(symbols);
  calls.configUnref(config);
  return bytes;
}

}  // namespace mevrak
