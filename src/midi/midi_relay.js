// SPDX-License-Identifier: GPL-3.0-or-later
// The host end of the page's Web MIDI channel.
//
// Runs at document start in the host's own script world, the only world where
// the web view's message handler "vornixMidi" exists, so the page never sees a
// host object. When the page-world script asks for it (a cancelable
// "vornix-midi-channel" event on the window, which it dispatches before any
// page script runs), this script cancels the event to say that it is there and
// hands over one end of a fresh MessageChannel, once per document. The two
// scripts start in no fixed order, so this one announces itself on starting
// ("vornix-midi-relay"), which brings the request when it came too early. Each
// request that arrives there, { id, message }, goes to the host unchanged, and
// its reply goes back as a message event dispatched on this document's window:
// "vornix-midi-reply" with the host's answer (its text, or true) as data, or
// "vornix-midi-error" with the error's message, and the request's id as
// lastEventId. Dispatched, the event reaches the page-world script's listener
// at once, within the task that brought the host's answer, while a window
// message (and more so a message over the channel) waits for a task of its own,
// behind whatever the page's main thread does meanwhile. An incoming control
// change rides on these replies. Only text and true are handed over: an object
// handed across worlds is copied or withheld, while those reach the other world
// as they are. The page-world script, whose listener is the first on the
// window, takes the replies before any page listener can; a page script that
// dispatched one itself would only fool that script, which it shares a world
// with.
(() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const host = handlers && handlers.vornixMidi;
  if (!host) return;
  let given = false;

  function answer({ data }) {
    if (!data || typeof data !== 'object' || !Number.isSafeInteger(data.id)) return;
    const { id, message } = data;
    let reply;
    try {
      reply = host.postMessage(message);
    } catch (error) {
      reply = Promise.reject(error);
    }
    const hand = (type, data) => {
      window.dispatchEvent(new MessageEvent(type, { data, lastEventId: String(id) }));
    };
    Promise.resolve(reply).then(
      (value) => hand('vornix-midi-reply', value),
      (error) => hand('vornix-midi-error', String(error?.message ?? error)),
    );
  }

  window.addEventListener('vornix-midi-channel', (event) => {
    if (given) return;
    given = true;
    event.preventDefault();
    const channel = new MessageChannel();
    channel.port1.onmessage = answer;
    // The message goes to this document's window only; the page-world script
    // takes it before any page listener can.
    window.postMessage({ vornixMidiChannel: true }, '*', [channel.port2]);
  });
  // For a page-world script that started first and found no relay yet.
  window.dispatchEvent(new Event('vornix-midi-relay'));
})();
