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
// its reply, { vornixMidiReply: true, id } with `value` or `error`, is posted
// to this document's window rather than over the channel: an incoming
// control change rides on these replies, and in this web view a message over
// the channel reached the page about 10 ms later than a window message (the
// median of a control change's way to the sound went from 42 to 31 ms). The
// page-world script takes the replies before any page listener can; a page
// script that posted one itself would only fool that script, which it shares
// a world with.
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
    Promise.resolve(reply).then(
      (value) => window.postMessage({ vornixMidiReply: true, id, value }, '*'),
      (error) => window.postMessage({ vornixMidiReply: true, id, error: String(error?.message ?? error) }, '*'),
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
