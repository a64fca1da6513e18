// Where a custom output folder from the settings lies on disk.
#pragma once

#include <string>

namespace arkvane {

/// The absolute folder that an output folder setting names. A leading "~"
/// (alone or followed by "/") stands for the home folder, and any other
/// relative folder is taken relative to the home folder too: the program
/// may be started from anywhere (a launcher, a file manager), so its
/// working folder means nothing to the user. The home folder is $HOME, else
/// the user database's entry; without either the text is returned as it is.
/// An absolute folder is returned unchanged.
std::string resolve_output_folder(const std::string& folder);

/// The folder a folder chooser should open at for an output folder setting:
/// the resolved folder when it exists, else its nearest existing parent,
/// else the home folder.
std::string existing_folder_for(const std::string& folder);

}  // namespace arkvane
