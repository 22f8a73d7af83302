// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Gives the page the standard Web MIDI API, which the web view lacks, backed
// by the machine's MIDI system through RtMidi: the ALSA sequencer where it can
// be opened, else a running JACK server. The host appears to other programs
// as MIDI clients named "Vornix", with an input and an output port of its own
// that the page sees as one more input and output.
//
// A script injected at document start defines `navigator.requestMIDIAccess`
// and the Web MIDI interfaces; it talks to the host only through a private
// MessageChannel to a relay script in the host's own script world
// ("vornix-host"), the only world where the web view's script message handler
// "vornixMidi" is registered, so the page's world holds no host object
// (`window.webkit` is undefined there). The handler's replies (posted back
// to the page's window, the faster way in this web view) carry the
// answers. An access request lists the ports as they stand then; where no MIDI
// system can be opened it is refused. Ports that come or go afterwards reach
// the page as the standard "statechange" events. Everything the page sends is checked
// (complete short messages to known output ports only), and everything read
// from an input port is cut into complete messages before it reaches the page.

#include <webkit2/webkit2.h>

#include <memory>

namespace vornix {

// Installs the bridge for the pages `view` shows; call it before the view
// loads its document. The bridge lives as long as the returned pointer.
std::shared_ptr<void> installMidiBridge(WebKitWebView* view, WebKitUserContentManager* content);

}  // namespace vornix
