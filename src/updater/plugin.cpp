/*
 * Registers the two updater commands and carries an offer from one to the other. A check stores
 * the offer as a page resource and answers its id; the install command takes that id back, claims
 * the process's slot and then the installation's lock, and hands everything to a spawned task.
 * That task downloads and installs, gives up the slot and then replies. Refusals along the way
 * reach the page as text through the reply sink.
 */
#include "updater/plugin.hpp"

#include <filesystem>

#include "base/json.hpp"
#include "desktop/page_state.hpp"
#include "desktop/runtime.hpp"
#include "logging/log.hpp"
#include "updater/feed.hpp"
#include "updater/install.hpp"
#include "updater/log_targets.hpp"
#include "updater/minisign.hpp"
#include "updater/update.hpp"

namespace updater {
namespace {

constexpr auto TARGET = log_targets::UPDATER;


// Resolves the link to the running program's real path; on failure the path is empty, and
// updatable_installation is left to judge it.
fs::path running_executable() {
    std::error_code ec;
    auto exe = fs::canonical("/proc/self/exe", ec);
    return ec ? fs::path() : exe;
}

// The parameters are taken by value because the command returns right after spawning: the
// coroutine's frame must own what it uses after a suspension.
desktop::Task<void> run_check(std::string current, desktop::ReplySink reply, std::shared_ptr<desktop::PageState> page) {
    auto pending = check(current);
    auto checked = co_await std::move(pending);
    if (!checked) co_return void(reply.fail_text(checked.error().text()));
    // No offer is a success with JSON null, not an error.
    if (!*checked) co_return void(reply.succeed("null"));
    auto& offer = **checked;
    // Both texts are only parsed here, since no archive exists to verify yet. An offer that
    // verify_and_install would refuse over its key or signature format is thus turned down before
    // the page shows it.
    if (auto key = minisign::parse_public_key(update_public_key()); !key)
        co_return void(reply.fail_text(update_public_key().empty() ? "This build has no update key." : key.error().text()));
    if (auto signature = minisign::parse_signature(offer.signature); !signature)
        co_return void(reply.fail_text(signature.error().text()));

    nlohmann::json answer = nlohmann::json::object();
    // The page gets only the id; the offer that is later installed is this stored copy, not the
    // fields sent back in the answer.
    auto update = std::make_shared<Update>(Update{current, offer});
    answer["rid"] = page->add_resource(update);
    answer["currentVersion"] = current;
    answer["version"] = offer.version;
    // An absent date or body is sent as null, so the key is present either way.
    answer["date"] = offer.date ? nlohmann::json(*offer.date) : nlohmann::json();
    answer["body"] = offer.notes ? nlohmann::json(*offer.notes) : nlohmann::json();
    answer["rawJson"] = offer.raw;
    reply.succeed(base::json::dump(answer));
}

// The task owns the slot for the whole download and install, and frees it on failure as well as on
// success.
desktop::Task<void> run_install(std::shared_ptr<const Update> update, std::shared_ptr<desktop::ProgressChannel> channel,
                                desktop::ReplySink reply, Installation installation, InstallSlot slot) {
    auto pending = install_update(std::move(update), std::move(channel), std::move(installation));
    auto installed = co_await std::move(pending);
    // Free for the next one before the page hears of this one.
    { auto done = std::move(slot); }
    if (!installed) {
        LOG_WARN(TARGET, "update not installed", {"error", installed.error().text()});
        co_return void(reply.fail_text(installed.error().text()));
    }
    reply.succeed("null");
}

void download_and_install(const desktop::AppHandle&, const nlohmann::json& args, const desktop::ReplySink& reply,
                          const std::shared_ptr<desktop::PageState>& page) {
    auto channel = args.contains("onEvent") ? page->channel(args["onEvent"]) : std::nullopt;
    if (!channel) return void(reply.fail_text("invalid args `onEvent` for command `download_and_install`"));
    auto rid = args.find("rid");
    // The type test comes before the conversion, so -1, 1.5 and "1" are refused, and so is
    // 4294967296, one above the largest id accepted.
    if (rid == args.end() || !rid->is_number_unsigned() || rid->get<std::uint64_t>() > UINT32_MAX)
        return void(reply.fail_text("invalid args `rid` for command `download_and_install`"));
    auto update = page->resource<Update>(rid->get<desktop::PageState::Rid>());
    if (!update) return void(reply.fail_text("resource id " + std::to_string(rid->get<std::uint64_t>()) + " is invalid"));
    // Taken before the installation is looked up and locked; each return below destroys the slot.
    auto slot = InstallSlot::take();
    if (!slot) return void(reply.fail_text(ALREADY_INSTALLING));
    auto installation = updatable_installation(running_executable());
    if (!installation) return void(reply.fail_text(installation.error().text()));
    // Held from the download on: another copy of the installation neither installs meanwhile nor tidies it away.
    auto locked = slot->lock_installation(installation->root);
    if (!locked) return void(reply.fail_text(locked.error().text()));
    if (*locked == LockOutcome::held_by_other_user) return void(reply.fail_text(HELD_BY_OTHER_USER));
    // Whatever is neither taken nor another user's counts as an installation in progress,
    // including a holder that cannot be told.
    if (*locked != LockOutcome::taken) return void(reply.fail_text(ALREADY_INSTALLING));
    (void)desktop::spawn(run_install(std::move(update), std::move(*channel), reply, std::move(*installation), std::move(*slot)));
}

}  // namespace

// Both handlers only start a task and return; the running app's version is what a check compares
// offers with.
void add_updater_plugin(desktop::Plugins& plugins) {
    plugins.add("updater", "check",
                [](const desktop::AppHandle& app, const nlohmann::json&, const desktop::ReplySink& reply,
                   const std::shared_ptr<desktop::PageState>& page) {
                    (void)desktop::spawn(run_check(app.version(), reply, page));
                });
    plugins.add("updater", "download_and_install", desktop::PagePluginCommand(download_and_install));
}

}  // namespace updater
