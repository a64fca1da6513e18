// Mends two faults of Debian's tkdnd 2.6 on X11 that make dropped files
// useless to this program. Evaluate TKDND_FIXES_SCRIPT once, right after
// `package require tkdnd` succeeded; it changes nothing where tkdnd's X11
// procedures are absent (other windowing systems, other tkdnd builds).
//
// 1. File names with non-ASCII characters arrived mangled ("テスト" as
//    "ãã¹ã"): tkdnd turns each %XX of a text/uri-list into one character
//    and never decodes the bytes as UTF-8 (the bracket that closes the
//    UTF-8 step inside its `catch` is missing, so the step always fails).
//    The replacement decodes %XX to bytes, then the bytes as UTF-8; it also
//    reads `file:/path` and `file://localhost/path` as local paths and keeps
//    a file URI of another host whole instead of taking its path for a
//    local one. Lines are split at line ends only (RFC 2483), so a sender
//    that leaves blanks unencoded does not split a path.
// 2. A drop over a child widget was refused: tkdnd asks the widget under
//    the pointer for its drop types and never looks at the registered
//    ancestor. The wrapper climbs to the nearest registered widget of the
//    same top-level before handing over to tkdnd's own procedure, so one
//    registration of the top-level accepts drops over all its widgets.
//
// Everything else is tkdnd's own code: the original procedures are kept
// under new names and called for all other cases.
//
// A third fault is not tkdnd's script and is mended in C++:
// ignore_vanished_drag_sources() below.
#pragma once

#include <X11/Xproto.h>
#include <tk.h>

namespace arkvane::ui {

/// tkdnd answers XdndPosition and XdndDrop with XSendEvent to the drag
/// source's window. When the source has gone meanwhile (it crashed, or gave
/// up waiting), that is a BadWindow error, which Tk hands to Xlib's default
/// handler: it ends the whole program. Call once after Tk_Init; a message
/// that cannot reach a window that no longer exists needs no answer.
inline void ignore_vanished_drag_sources(Tk_Window main_window) {
  Tk_CreateErrorHandler(
      Tk_Display(main_window), BadWindow, X_SendEvent, -1,
      [](ClientData, XErrorEvent*) { return 0; }, nullptr);
}

inline constexpr const char* TKDND_FIXES_SCRIPT = R"TCL(
namespace eval ::tkdnd::xdnd {
  if {[info procs _HandleXdndPosition] ne "" && [info procs _normalise_data] ne ""} {
    # Renamed once only, so that evaluating this twice cannot make the
    # wrappers call themselves.
    if {[info procs _unmended_HandleXdndPosition] eq ""} {
      rename _HandleXdndPosition _unmended_HandleXdndPosition
    }
    if {[info procs _unmended_normalise_data] eq ""} {
      rename _normalise_data _unmended_normalise_data
    }

    proc _registered_drop_target {path} {
      set w $path
      while {$w ne "" && [winfo exists $w]} {
        if {[bind $w <<DropTargetTypes>>] ne ""} {return $w}
        # Another top-level is another window: a drop there is not ours.
        if {[winfo toplevel $w] eq $w} break
        set w [winfo parent $w]
      }
      return $path
    }

    proc _HandleXdndPosition {drop_target rootX rootY {drag_source {}}} {
      _unmended_HandleXdndPosition [_registered_drop_target $drop_target] \
          $rootX $rootY $drag_source
    }

    # %XX becomes a byte; characters that came unencoded become their UTF-8
    # bytes; the whole is then read as UTF-8. An invalid escape stays as it
    # is.
    proc _percent_decode {text} {
      set bytes [encoding convertto utf-8 $text]
      set out ""
      set start 0
      while {[regexp -start $start -indices {%[0-9A-Fa-f]{2}} $bytes match]} {
        lassign $match first last
        append out [string range $bytes $start [expr {$first - 1}]]
        append out [binary format H2 [string range $bytes [expr {$first + 1}] $last]]
        set start [expr {$last + 1}]
      }
      append out [string range $bytes $start end]
      return [encoding convertfrom utf-8 $out]
    }

    proc _local_host {host} {
      set host [string tolower $host]
      return [expr {$host eq "" || $host eq "localhost" ||
                    $host eq [string tolower [info hostname]]}]
    }

    proc _uri_to_path {uri} {
      # file:///path, file://host/path (RFC 8089), file:/path
      if {[regexp -nocase {^file://([^/]*)(/.*)?$} $uri -> host path]} {
        if {[_local_host [_percent_decode $host]] && $path ne ""} {
          return [_percent_decode $path]
        }
        return $uri
      }
      if {[regexp -nocase {^file:(/.*)$} $uri -> path]} {
        return [_percent_decode $path]
      }
      if {[regexp -nocase {^(https?|ftp)://} $uri]} {
        return $uri
      }
      return [_percent_decode $uri]
    }

    proc _uri_list_to_paths {data} {
      # Some sources deliver the list as byte values rather than text.
      if {[string is list $data] && [llength $data] > 1} {
        set numbers 1
        foreach item $data {
          if {![string is integer -strict $item]} {set numbers 0; break}
        }
        if {$numbers} {
          set data [encoding convertfrom utf-8 [::tkdnd::bytes_to_string $data]]
        }
      }
      set paths {}
      foreach line [split [string map {\r\n \n \r \n} $data] \n] {
        set line [string trimright $line "\0"]
        if {[string trim $line] eq "" || [string index $line 0] eq "#"} continue
        lappend paths [_uri_to_path $line]
      }
      return $paths
    }

    proc _normalise_data {type data} {
      if {[string match text/uri-list* $type]} {
        return [_uri_list_to_paths $data]
      }
      return [_unmended_normalise_data $type $data]
    }
  }
}
)TCL";

}  // namespace arkvane::ui
