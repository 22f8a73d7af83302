// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// An owned reference to a web view script message's reply (the page awaits
// it), for the bridges that answer the page later. Released on the main
// thread only, as WebKit's objects are.

#include <webkit2/webkit2.h>

#include <memory>

namespace vornix {

struct ScriptMessageReplyUnref {
  void operator()(WebKitScriptMessageReply* reply) const {
    webkit_script_message_reply_unref(reply);
  }
};
using ReplyPtr = std::unique_ptr<WebKitScriptMessageReply, ScriptMessageReplyUnref>;

}  // namespace vornix
