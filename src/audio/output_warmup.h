// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Loads the web process's audio output ahead of the page's first sound.
//
// WebKit starts GStreamer, and loads the plugins of its audio output, only
// when the page makes its first audio node. The instrument's page makes one
// during its start sequence, so that work (about 30 ms of the page's main
// thread on a two-core machine) held the whole start back. Done on a side
// thread while the web process loads the document, it is ready when the page
// gets there; WebKit's own start of GStreamer then finds it started.

namespace vornix::audio {

// Starts GStreamer and loads the output's plugins on a thread of its own.
// Returns at once; does nothing where the process holds no GStreamer.
void warmUpAudioOutput();

}  // namespace vornix::audio
