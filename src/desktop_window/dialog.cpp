// The dialog plugin's native GTK dialogs.
#include <gtk/gtk.h>

#include <atomic>
#include <string>
#include <vector>

#include "desktop_window/dialog.hpp"
#include "base/json.hpp"

namespace desktop_window {

// The other half of the desktop layer: its types are this module's own words.
using namespace desktop;

namespace {

// One dialog request on its way to the main thread. It owns copies of the arguments and the reply,
// since the caller's references may be gone by the time `show` runs.
struct DialogCall {
    nlohmann::json args;
    ReplySink reply;
    void (*show)(DialogCall&);
};

// Picks the first visible toplevel, or null when none is visible. Only the list is freed; the
// widgets still belong to GTK.
GtkWindow* parent_window() {
    GList* windows = gtk_window_list_toplevels();
    GtkWindow* parent = nullptr;
    for (GList* it = windows; it; it = it->next)
        if (gtk_widget_get_visible(GTK_WIDGET(it->data))) {
            parent = GTK_WINDOW(it->data);
            break;
        }
    g_list_free(windows);
    return parent;
}

// A missing key and a value of another type both give the fallback, so a malformed argument never
// throws here.
std::string text_or(const nlohmann::json& object, const char* key, std::string fallback) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

bool flag(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

// The result refers into `args` or to the static empty object, so it stays valid only as long as
// `args` does.
const nlohmann::json& options_of(const nlohmann::json& args) {
    static const nlohmann::json EMPTY = nlohmann::json::object();
    auto it = args.find("options");
    return it != args.end() && it->is_object() ? *it : EMPTY;
}

void add_filters(GtkFileChooser* chooser, const nlohmann::json& options) {
    auto filters = options.find("filters");
    if (filters == options.end() || !filters->is_array()) return;
    // An entry named "Images" with the extensions "png" and "jpg" becomes one filter with the
    // patterns "*.png" and "*.jpg". Entries that are not objects are skipped.
    for (const auto& entry : *filters) {
        if (!entry.is_object()) continue;
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, text_or(entry, "name", "").c_str());
        if (auto ext = entry.find("extensions"); ext != entry.end() && ext->is_array())
            for (const auto& extension : *ext)
                if (extension.is_string()) gtk_file_filter_add_pattern(filter, ("*." + extension.get<std::string>()).c_str());
        // The chooser takes over the new filter's floating reference, so nothing is released here.
        gtk_file_chooser_add_filter(chooser, filter);
    }
}

void show_message(DialogCall& call) {
    const auto kind = text_or(call.args, "kind", "info");
    GtkMessageType type = kind == "error" ? GTK_MESSAGE_ERROR : kind == "warning" ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO;
    // The text goes in through "%s", so a percent sign in the message is shown as it is and not
    // read as a format.
    GtkWidget* dialog = gtk_message_dialog_new(parent_window(), GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s",
                                               text_or(call.args, "message", "").c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), text_or(call.args, "title", "DuradAvuzida").c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), text_or(call.args, "okButtonLabel", "OK").c_str(), GTK_RESPONSE_OK);
    // Runs a nested main loop until the dialog is answered, so other main-thread sources keep
    // firing meanwhile. The response is not looked at: closing the dialog answers "true" as well.
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    call.reply.succeed("true");
}

// Serves open, folder and save dialogs alike. The reply is null when the user cancels, an array of
// paths when `multiple` is in force, and a single string otherwise.
void show_chooser(DialogCall& call, GtkFileChooserAction action) {
    const auto& options = options_of(call.args);
    const bool saving = action == GTK_FILE_CHOOSER_ACTION_SAVE;
    GtkFileChooserNative* native = gtk_file_chooser_native_new(
        text_or(options, "title", saving ? "Save" : "Open").c_str(), parent_window(), action, nullptr, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(native);
    // Saving has one target, so "multiple" is ignored there.
    const bool multiple = !saving && flag(options, "multiple");
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    if (saving) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (auto path = text_or(options, "defaultPath", ""); !path.empty()) {
        if (saving) gtk_file_chooser_set_current_name(chooser, g_path_get_basename(path.c_str()));
        else gtk_file_chooser_set_filename(chooser, path.c_str());
    }
    add_filters(chooser, options);
    nlohmann::json answer = nullptr;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(native)) == GTK_RESPONSE_ACCEPT) {
        GSList* files = gtk_file_chooser_get_filenames(chooser);
        std::vector<std::string> paths;
        // Each name is copied before it is freed; the list's own nodes are freed after the loop.
        for (GSList* it = files; it; it = it->next) {
            paths.emplace_back(static_cast<char*>(it->data));
            g_free(it->data);
        }
        g_slist_free(files);
        // The shape follows the option and not the count: one file picked with `multiple` on is
        // still an array of one.
        if (multiple) answer = paths;
        else if (!paths.empty()) answer = paths.front();
    }
    // Unlike a widget, the native chooser is owned by its creator, so this reference must be
    // dropped here.
    g_object_unref(native);
    call.reply.succeed(base::json::dump(answer));
}

void show_open(DialogCall& call) {
    show_chooser(call, flag(options_of(call.args), "directory") ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                               : GTK_FILE_CHOOSER_ACTION_OPEN);
}
void show_save(DialogCall& call) { show_chooser(call, GTK_FILE_CHOOSER_ACTION_SAVE); }

}  // namespace

// Packs the request and hands it to the default main context. On the thread that owns the context
// the dialog runs before this returns; from another thread, while the loop runs, it is queued and
// the caller goes on.
void show_dialog(DialogKind kind, const nlohmann::json& args, const ReplySink& reply) {
    void (*show)(DialogCall&) = kind == DialogKind::Message ? show_message
                                : kind == DialogKind::Open  ? show_open
                                                            : show_save;
    auto* call = new DialogCall{args, reply, show};
    g_main_context_invoke(
        nullptr,
        +[](gpointer data) -> gboolean {
            auto* call = static_cast<DialogCall*>(data);
            call->show(*call);
            // Freed only after `show` has returned, because the dialog functions use the arguments
            // and the reply up to their last line.
            delete call;
            return G_SOURCE_REMOVE;
        },
        call);
}

}  // namespace desktop_window
