// The texts of Tk's own dialogs (question box, folder chooser) in Japanese.
#pragma once

#include "ui/tk_host.h"

namespace arkvane::ui {

/// Makes Tk's message boxes and its folder chooser speak Japanese, whatever
/// the locale of the environment: Tk ships no Japanese catalogue, so every
/// text these dialogs look up (with the "&" of its accelerator) is given
/// here, and the message catalogue's locale is set to "ja".
void use_japanese_dialog_texts(TkHost& tk);

}  // namespace arkvane::ui
