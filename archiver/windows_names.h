// Names Windows cannot hold, and the names they are written under there.
#pragma once

#include <string>

namespace arkvane::archiver {

/// One path component as Windows can hold it: the characters it forbids
/// (: * ? " < > | and control characters; ':' would also open an alternate
/// data stream) become '_', so do trailing dots and blanks (Windows drops
/// them silently), and a reserved device name (CON, PRN, AUX, NUL, COM1-9,
/// LPT1-9, CONIN$, CONOUT$; with any extension, in any case) gets a '_'
/// after its stem. A component Windows can hold comes back unchanged.
std::string windows_component(const std::string& component);

}  // namespace arkvane::archiver
