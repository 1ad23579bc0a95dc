/*
 * Builds the context on a short-lived thread with a larger stack: create_context moves the assets
 * into a Job, assemble fills the Job's context, and the join hands it back.
 */
#include "app/context.hpp"

#include <pthread.h>

#include <cstring>
#include <utility>

#include "app/assets.hpp"
#include "app/capability.hpp"

namespace app {

namespace {

struct Job {
    desktop::AssetTable assets;
    AppContext context;
};

void* assemble(void* data) {
    // Linux allows a thread name 15 characters; this one has 14.
    pthread_setname_np(pthread_self(), "create-context");
    auto* job = static_cast<Job*>(data);
    job->context.window.icon = default_window_icon();
    job->context.authority = command_authority();
    job->context.assets = std::make_shared<const desktop::AssetTable>(std::move(job->assets));
    return nullptr;
}

}  // namespace

Result<AppContext> create_context(desktop::AssetTable assets) {
    Job job{std::move(assets), {}};
    pthread_attr_t attr;
    if (int err = pthread_attr_init(&attr); err != 0) return fail(AppError::io_errno(err));
    int err = pthread_attr_setstacksize(&attr, CONTEXT_STACK_BYTES);
    pthread_t thread{};
    // The thread works on this frame's job, so every path after a successful creation must join
    // before returning.
    if (err == 0) err = pthread_create(&thread, &attr, assemble, &job);
    pthread_attr_destroy(&attr);
    if (err != 0) return fail(AppError::io_errno(err));
    pthread_join(thread, nullptr);
    return std::move(job.context);
}

}  // namespace app
