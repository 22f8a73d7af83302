// SPDX-License-Identifier: GPL-3.0-or-later
#include "presets/preset_commands.h"

#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/gobject_ptr.h"
#include "presets/atomic_file.h"
#include "presets/page_request.h"
#include "presets/preset_files.h"

namespace vornix {
namespace {

class PresetCommands : public std::enable_shared_from_this<PresetCommands> {
 public:
  PresetCommands(GtkWindow* window, WebKitWebView* view)
      : window_(window), view_(WEBKIT_WEB_VIEW(g_object_ref(view))) {
    // The window may be finalized first; its actions go with it then.
    g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  }

  void install() {
    const GActionEntry entries[] = {
        {"new-preset", &PresetCommands::onNew, nullptr, nullptr, nullptr, {}},
        {"open-preset", &PresetCommands::onOpen, nullptr, nullptr, nullptr, {}},
        {"save-preset", &PresetCommands::onSave, nullptr, nullptr, nullptr, {}},
    };
    g_action_map_add_action_entries(G_ACTION_MAP(window_), entries, G_N_ELEMENTS(entries), this);
  }

  ~PresetCommands() {
    if (chooser_) g_signal_handlers_disconnect_by_data(chooser_.get(), this);
    if (window_ == nullptr) return;
    g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
    for (const char* name : {"new-preset", "open-preset", "save-preset"}) {
      g_action_map_remove_action(G_ACTION_MAP(window_), name);
    }
  }

  PresetCommands(const PresetCommands&) = delete;
  PresetCommands& operator=(const PresetCommands&) = delete;

 private:
  using Answer = std::function<void(PresetCommands&, const PageReply&)>;

  static void onNew(GSimpleAction*, GVariant*, gpointer data) {
    auto& self = *static_cast<PresetCommands*>(data);
    self.askPage("new", "", "", [](PresetCommands& self, const PageReply& reply) {
      if (!reply.error.empty()) {
        self.tell("Could not return to the starting values", reply.error);
        return;
      }
      self.path_.clear();
    });
  }

  static void onOpen(GSimpleAction*, GVariant*, gpointer data) {
    static_cast<PresetCommands*>(data)->choose(GTK_FILE_CHOOSER_ACTION_OPEN, &PresetCommands::open);
  }

  void open(const std::string& path) {
    const std::string name = presetName(path);
    const ReadOutcome file = readSmallFile(path, kMaxPresetBytes);
    if (file.kind != ReadOutcome::Kind::kRead) {
      tell("Could not open the preset “" + displayName(path) + "”",
           "It could not be read: " +
               (file.kind == ReadOutcome::Kind::kMissing ? "there is no such file" : file.error) +
               ".");
      return;
    }
    askPage("open", name, file.text, [path](PresetCommands& self, const PageReply& reply) {
      if (!reply.error.empty()) {
        self.tell("Could not open the preset “" + displayName(path) + "”",
                  reply.error + "\n\nNothing was changed.");
        return;
      }
      self.path_ = path;
    });
  }

  static void onSave(GSimpleAction*, GVariant*, gpointer data) {
    static_cast<PresetCommands*>(data)->choose(GTK_FILE_CHOOSER_ACTION_SAVE, &PresetCommands::save);
  }

  void save(const std::string& chosen) {
    const PresetSaveTarget target = presetSaveTarget(chosen, [](const std::string& path) {
      return g_file_test(path.c_str(), G_FILE_TEST_EXISTS) != FALSE;
    });
    if (target.askToReplace) {
      askToReplace(target.path);
    } else {
      saveAs(target.path);
    }
  }

  // Asks, in a dialog over the window, whether to replace the preset file at
  // `path` (one the file dialog did not ask about); saves there on Replace.
  void askToReplace(const std::string& path) {
    GtkWidget* box = gtk_message_dialog_new(
        window_, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "A preset named “%s” already exists. Replace it?",
        presetName(path).c_str());
    const GCharPtr folder(g_path_get_dirname(path.c_str()));
    const GCharPtr shown(g_filename_display_basename(folder.get()));
    gtk_message_dialog_format_secondary_text(
        GTK_MESSAGE_DIALOG(box), "The file already exists in “%s”. Replacing it overwrites it.",
        shown.get());
    gtk_dialog_add_buttons(GTK_DIALOG(box), "_Cancel", GTK_RESPONSE_CANCEL, "_Replace",
                           GTK_RESPONSE_ACCEPT, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_CANCEL);
    gtk_window_set_title(GTK_WINDOW(box), "Vornix");
    struct Pending {
      std::weak_ptr<PresetCommands> self;
      std::string path;
    };
    auto pending = std::make_unique<Pending>(Pending{weak_from_this(), path});
    g_signal_connect_data(
        box, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
          // Taken before the dialog goes, which frees `data`.
          const auto self = static_cast<Pending*>(data)->self.lock();
          const std::string path = static_cast<Pending*>(data)->path;
          gtk_widget_destroy(GTK_WIDGET(dialog));
          if (self && response == GTK_RESPONSE_ACCEPT) self->saveAs(path);
        }),
        pending.release(),
        +[](gpointer data, GClosure*) {
          const std::unique_ptr<Pending> owned(static_cast<Pending*>(data));
        },
        G_CONNECT_DEFAULT);
    gtk_widget_show(box);
  }

  void saveAs(const std::string& path) {
    askPage("snapshot", "", "", [path](PresetCommands& self, const PageReply& reply) {
      const std::string title = "Could not save the preset “" + displayName(path) + "”";
      if (!reply.error.empty()) {
        self.tell(title, reply.error);
        return;
      }
      if (const auto error = writeFileAtomically(path, reply.text)) {
        self.tell(title, *error);
        return;
      }
      self.path_ = path;
      self.askPage("saved", presetName(path), "", [](PresetCommands&, const PageReply&) {});
    });
  }

  static std::string displayName(const std::string& path) {
    const GCharPtr name(g_filename_display_basename(path.c_str()));
    return name.get();
  }

  // Shows the desktop's own file dialog, in the current preset's folder or the
  // default one (made when missing), and gives the chosen path to `then`. The
  // dialog does not block: the window's events go on while it is open.
  void choose(GtkFileChooserAction action, void (PresetCommands::*then)(const std::string&)) {
    if (chooser_) return;  // one dialog at a time
    const bool saving = action == GTK_FILE_CHOOSER_ACTION_SAVE;
    chooser_.reset(gtk_file_chooser_native_new(saving ? "Save Preset" : "Open Preset", window_,
                                               action, saving ? "_Save" : "_Open", "_Cancel"));
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(chooser_.get());
    GtkFileFilter* filter = gtk_file_filter_new();  // the chooser takes it
    gtk_file_filter_set_name(filter, "Vornix presets (*.vornix)");
    gtk_file_filter_add_pattern(filter, "*.vornix");
    gtk_file_chooser_add_filter(chooser, filter);

    std::string folder;
    if (!path_.empty()) {
      const GCharPtr directory(g_path_get_dirname(path_.c_str()));
      folder = directory.get();
    } else {
      folder = presetDirectory(g_get_user_data_dir());
      g_mkdir_with_parents(folder.c_str(), 0700);
    }
    gtk_file_chooser_set_current_folder(chooser, folder.c_str());
    if (saving) {
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      const std::string name = path_.empty() ? "Untitled" : presetName(path_);
      gtk_file_chooser_set_current_name(chooser, (name + std::string(kPresetExtension)).c_str());
    }
    then_ = then;
    g_signal_connect(chooser_.get(), "response", G_CALLBACK(&PresetCommands::onChosen), this);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser_.get()));
  }

  static void onChosen(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto& self = *static_cast<PresetCommands*>(data);
    const GCharPtr path(response == GTK_RESPONSE_ACCEPT
                            ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))
                            : nullptr);
    // The dialog goes once this handler has returned.
    GObjectPtr<GtkFileChooserNative> done(std::move(self.chooser_));
    g_signal_handlers_disconnect_by_data(dialog, &self);
    g_idle_add(
        +[](gpointer object) {
          g_object_unref(object);
          return G_SOURCE_REMOVE;
        },
        done.release());
    if (path) (self.*self.then_)(path.get());
  }

  // Shows what went wrong, in a dialog over the window.
  void tell(const std::string& title, const std::string& detail) {
    GtkWidget* box = gtk_message_dialog_new(
        window_, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s", title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(box), "%s", detail.c_str());
    gtk_window_set_title(GTK_WINDOW(box), "Vornix");
    g_signal_connect(box, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(box);
  }

  // Asks the page, and gives its reply to `answer` unless this is gone by then.
  void askPage(const char* op, const std::string& name, const std::string& text, Answer answer) {
    callPage(view_.get(), op, name, text, nullptr,
             [self = weak_from_this(), answer = std::move(answer)](const PageReply& reply) {
               if (const auto alive = self.lock()) answer(*alive, reply);
             });
  }

  GtkWindow* window_;  // null once the window is finalized
  GObjectPtr<WebKitWebView> view_;
  std::string path_;                          // the preset last opened or saved; empty after New
  GObjectPtr<GtkFileChooserNative> chooser_;  // the open file dialog, if any
  void (PresetCommands::*then_)(const std::string&) = nullptr;
};

}  // namespace

std::shared_ptr<void> installPresetCommands(GtkWindow* window, WebKitWebView* view) {
  auto commands = std::make_shared<PresetCommands>(window, view);
  commands->install();
  return commands;
}

}  // namespace vornix
