// Symbolic links that would lead out of a folder, before it is packed: a
// link that leaves would take the ZIP's reader out of the folder it is
// unpacked into.
#pragma once

#include <string>
#include <vector>

#include "recorded_links.h"

namespace arkvane {

/// What the link check found. Its rule: the folder is packed only on
/// Inside; a folder that cannot be looked at completely is never taken to
/// hold no leaving link.
struct LinkCheck {
  enum class Verdict {
    Inside,     ///< every link, made or recorded, stays inside
    Leaves,     ///< `entry` leads out of the folder, or nowhere it can be resolved to
    Unchecked,  ///< the folder (or the record) could not be looked at completely: `reason`
  };
  Verdict verdict = Verdict::Inside;
  std::string entry;   ///< Leaves: the link's path below the folder
  std::string reason;  ///< Unchecked: why, in the system's words
};

/// Looks at every symbolic link below `folder` and every link `recorded`
/// for it (the links the archiver could not make, recorded_links.h), and
/// names the first whose target leads out of `folder` or cannot be resolved
/// to a place inside it. Links are never followed while searching.
///
/// A link on disk is resolved as the system would, every link on the way
/// followed (recorded ones too). A recorded link stands for the link entry
/// the ZIP will hold, whose target has '\' as '/': its target is read with
/// both separators, and it leaves when it is absolute, has a drive (C:) or
/// is a UNC path, climbs above the folder with "..", or gets out through
/// another link, made or recorded; a loop of more than 40 links leaves too.
LinkCheck find_link_leaving(const std::string& folder, const std::vector<archiver::RecordedLink>& recorded = {});

}  // namespace arkvane
