#pragma once

// Builds an entry of the command table from its body. Everything but the
// names is read off the body's own signature, so a command is described once: its managed state (by type),
// the application handle, its JSON arguments (each with the Reader of its
// type) and its result (Result<T>: success or an ApiError; plain T: always
// success; nothing: success with null). A body of a task returns a Task.
//
//     call("profile_set_proxy", {"store", "id", "proxy_id"},
//          [](const store::Store& s, std::int64_t id, std::optional<std::int64_t> proxy_id) {
//              return s.set_proxy(id, proxy_id);
//          })

#include <cstddef>
#include <exception>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "analytics/handle.hpp"
#include "catalogue/type_of.hpp"
#include "catalogue/types.hpp"
#include "commands/arguments.hpp"
#include "commands/command.hpp"
#include "commands/reply.hpp"
#include "desktop/app_handle.hpp"
#include "desktop/invoke.hpp"
#include "desktop/runtime.hpp"
#include "store/store.hpp"
#include "supervisor/supervisor.hpp"

namespace catalogue {
// A reply already written as text describes itself as the value it holds.
template <class T>
struct TypeOf<commands::reply::Written<T>> : TypeOf<T> {};
}  // namespace catalogue

namespace commands {

namespace detail {

template <class F>
struct Signature : Signature<decltype(&std::remove_cvref_t<F>::operator())> {};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...) const> {
    using Return = R;
    using Params = std::tuple<A...>;
};
template <class R, class... A>
struct Signature<R (*)(A...)> {
    using Return = R;
    using Params = std::tuple<A...>;
};

template <class T>
struct TaskValue {
    static constexpr bool is_task = false;
    using Type = T;
};
template <class T>
struct TaskValue<desktop::Task<T>> {
    static constexpr bool is_task = true;
    using Type = T;
};

template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<Result<T>> : std::true_type {};

// What a body answers on success: the value of a Result, the value itself otherwise.
template <class T>
struct SuccessOf {
    using Type = T;
};
template <class T>
struct SuccessOf<Result<T>> {
    using Type = T;
};

template <class P>
using Bare = std::remove_cvref_t<P>;

template <class P>
constexpr ParamKind kind_of() {
    if constexpr (std::is_same_v<Bare<P>, desktop::AppHandle>) {
        return ParamKind::App;
    } else if constexpr (args::JsonArgument<Bare<P>>) {
        return ParamKind::Json;
    } else {
        static_assert(managed_state<Bare<P>>, "a parameter is managed state, the application handle, or has a Reader");
        return ParamKind::State;
    }
}

// One prepared parameter of the body.
template <class P, ParamKind K = kind_of<P>()>
struct Slot {
    std::optional<Bare<P>> value;
};
template <class P>
struct Slot<P, ParamKind::State> {
    Bare<P>* value = nullptr;
};
template <class P>
struct Slot<P, ParamKind::App> {
    const desktop::AppHandle* value = nullptr;
};

template <class P>
decltype(auto) take(Slot<P>& slot) {
    if constexpr (kind_of<P>() == ParamKind::Json) return std::move(*slot.value);
    else return static_cast<std::conditional_t<kind_of<P>() == ParamKind::App, const desktop::AppHandle&, Bare<P>&>>(
        *slot.value);
}

template <class P>
bool take_state(Slot<P>& slot, const desktop::AppHandle& app, std::string_view command, const Param& param,
                std::optional<std::string>& failure) {
    if constexpr (kind_of<P>() == ParamKind::State) {
        slot.value = app.template try_state<Bare<P>>();
        if (!slot.value) failure = state_not_managed(command, param.name);
    } else if constexpr (kind_of<P>() == ParamKind::App) {
        slot.value = &app;
    }
    return !failure;
}

template <class P>
bool decode_arg(Slot<P>& slot, const desktop::InvokeBody& body, std::string_view command, const Param& param,
                std::optional<std::string>& failure) {
    if constexpr (kind_of<P>() == ParamKind::Json) {
        auto value = args::decode<Bare<P>>(body, param.key);
        if (!value) failure = bad_argument(command, param.key, value.error());
        else slot.value.emplace(std::move(*value));
    }
    return !failure;
}

// Managed state first, in declaration order, then the JSON arguments in
// declaration order; the first failure stops and is the answer.
template <class... P, std::size_t... I>
std::optional<std::string> prepare([[maybe_unused]] std::tuple<Slot<P>...>& slots,
                                   [[maybe_unused]] const desktop::AppHandle& app,
                                   [[maybe_unused]] const desktop::InvokeBody& body,
                                   [[maybe_unused]] std::string_view command,
                                   [[maybe_unused]] const std::vector<Param>& params, std::index_sequence<I...>) {
    std::optional<std::string> failure;
    (void)(take_state<P>(std::get<I>(slots), app, command, params[I], failure) && ...);
    if (failure) return failure;
    (void)(decode_arg<P>(std::get<I>(slots), body, command, params[I], failure) && ...);
    return failure;
}

template <class R>
void send(const desktop::ReplySink& sink, R&& result) {
    using T = Bare<R>;
    if constexpr (IsResult<T>::value) {
        if (!result) {
            sink.fail(reply::api_error(result.error()));
        } else if constexpr (std::is_void_v<typename T::value_type>) {
            sink.succeed("null");
        } else {
            sink.succeed(reply::text(std::move(*result)));
        }
    } else {
        sink.succeed(reply::text(std::move(result)));
    }
}

template <class F, class... P>
struct Builder {
    using Return = typename Signature<F>::Return;
    using Value = typename TaskValue<Return>::Type;
    static constexpr bool is_task = TaskValue<Return>::is_task;

    template <std::size_t... I>
    static auto invoke(const F& body, std::tuple<Slot<P>...>& slots, std::index_sequence<I...>) {
        return body(take<P>(std::get<I>(slots))...);
    }

    static void run_call(const F& body, std::string_view name, const std::vector<Param>& params,
                         const desktop::AppHandle& app, desktop::Invoke& call) {
        std::tuple<Slot<P>...> slots;
        if (auto failure = prepare<P...>(slots, app, call.body, name, params, std::index_sequence_for<P...>{}))
            return void(call.reply.fail_text(*failure));
        if constexpr (std::is_void_v<Value>) {
            invoke(body, slots, std::index_sequence_for<P...>{});
            call.reply.succeed("null");
        } else {
            send(call.reply, invoke(body, slots, std::index_sequence_for<P...>{}));
        }
    }

    static desktop::Task<void> run_task(F body, std::string_view name, std::vector<Param> params,
                                        desktop::AppHandle app, desktop::Invoke call) {
        // Whatever ends the task (running out of memory, an abort), the caller is owed its answer.
        // It is given after the catch: nothing may be awaited inside one.
        std::exception_ptr thrown;
        try {
            std::tuple<Slot<P>...> slots;
            auto failure = prepare<P...>(slots, app, call.body, name, params, std::index_sequence_for<P...>{});
            if (failure) {
                call.reply.fail_text(*failure);
                co_return;
            }
            auto work = invoke(body, slots, std::index_sequence_for<P...>{});
            if constexpr (std::is_void_v<Value>) {
                co_await std::move(work);
                call.reply.succeed("null");
            } else {
                auto result = co_await std::move(work);
                send(call.reply, std::move(result));
            }
        } catch (...) {
            thrown = std::current_exception();
        }
        if (thrown) call.reply.fail_thrown(name, thrown);
    }

    static Command make(std::string_view name, Runs runs, [[maybe_unused]] std::span<const std::string_view> names,
                        F body) {
        Command command;
        command.name = name;
        command.runs = runs;
        command.answers = IsResult<Value>::value   ? Answers::Result
                          : std::is_void_v<Value> ? Answers::Nothing
                                                  : Answers::Value;
        command.describe_result = &catalogue::type_of<typename SuccessOf<Value>::Type>;
        std::size_t i = 0;
        (command.params.push_back(param<P>(names[i++])), ...);
        if constexpr (!is_task) {
            command.dispatch = [body = std::move(body), name, params = command.params](const desktop::AppHandle& app,
                                                                           desktop::Invoke& call) {
                run_call(body, name, params, app, call);
            };
        } else {
            command.dispatch = [body = std::move(body), name, params = command.params](const desktop::AppHandle& app,
                                                                           desktop::Invoke& call) {
                desktop::spawn(run_task(body, name, params, app, std::move(call)));
            };
        }
        return command;
    }

    template <class Q>
    static Param param(std::string_view declared) {
        Param out;
        out.name = std::string(declared);
        out.kind = kind_of<Q>();
        if constexpr (kind_of<Q>() == ParamKind::Json) {
            out.key = args::camel_key(declared);
            out.optional = args::IsOptional<Bare<Q>>::value;
            out.type = args::Reader<Bare<Q>>::kind;
            out.describe = &catalogue::type_of<Bare<Q>>;
        }
        return out;
    }
};

template <class F, class Params = typename Signature<F>::Params>
struct BuilderFor;
template <class F, class... P>
struct BuilderFor<F, std::tuple<P...>> {
    using Type = Builder<F, P...>;
};

template <Runs R, class F>
Command define(std::string_view name, std::initializer_list<std::string_view> names, F body) {
    using B = typename BuilderFor<F>::Type;
    static_assert(B::is_task == (R == Runs::Task), "a task's body returns a Task, a call's body does not");
    if (names.size() != std::tuple_size_v<typename Signature<F>::Params>)
        desktop::fatal("command " + std::string(name) + ": one declared name per parameter of the body");
    return B::make(name, R, std::span(names.begin(), names.size()), std::move(body));
}

}  // namespace detail

// A command that runs on the delivering thread; `params` names the body's parameters in order.
template <class F>
Command call(std::string_view name, std::initializer_list<std::string_view> params, F body) {
    return detail::define<Runs::Call>(name, params, std::move(body));
}

// A command that runs as a detached task on the runtime.
template <class F>
Command task(std::string_view name, std::initializer_list<std::string_view> params, F body) {
    return detail::define<Runs::Task>(name, params, std::move(body));
}

}  // namespace commands
