// The family in which the window's FONT_UI texts are drawn.
#pragma once

#include <string>

#include "ui/tk_host.h"

namespace arkvane::ui {

/// Settles the family once Tk runs, before any widget is built. FONT_UI
/// ("Yu Gothic UI") where it is installed. Windows before 10, and wine, lack
/// it: Tk would then draw in the system's Latin default face and take each
/// Japanese character from the first installed font that has it, often a
/// Chinese one whose forms of shared characters are not the Japanese ones.
/// There the first installed Japanese UI family stands in. Elsewhere
/// fontconfig already substitutes a Japanese face for the name, and FONT_UI
/// is kept.
void settle_ui_font_family(TkHost& tk);

/// FONT_UI, or its stand-in (see above).
const std::string& ui_font_family();

}  // namespace arkvane::ui
