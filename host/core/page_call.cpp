// The page-call path: a page's message read, checked against the sending
// document and the permission table, and routed to the command that serves it;
// the answer carried back once.
#include "host/core/page_call.hpp"

#include "host/core/app.hpp"
#include "host/core/args.hpp"
#include "host/core/call_check.hpp"
#include "host/core/page_message.hpp"
#include "host/core/routing.hpp"

namespace perlo::host {

// ---------------------------------------------------------------------------
// Responder

Responder::Responder(Sink sink) : s_(std::make_shared<State>()) { s_->sink = std::move(sink); }

void Responder::resolve(const json& value) const { resolve_raw(dump_compact(value)); }

void Responder::resolve_raw(std::string json_text) const {
    if (!s_ || s_->done.exchange(true)) return;
    s_->sink(true, std::move(json_text));
}

void Responder::reject(const std::string& error_text) const {
    if (!s_ || s_->done.exchange(true)) return;
    s_->sink(false, json_string(error_text));
}

bool Responder::answered() const { return s_ && s_->done.load(); }

namespace {
// Puts `value` as a JavaScript string literal in place of each `token`.
void put_literal(std::string& s, std::string_view token, const std::string& value) {
    std::string lit = json_string(value);
    for (size_t at = s.find(token); at != std::string::npos; at = s.find(token, at + lit.size()))
        s.replace(at, token.size(), lit);
}
}  // namespace

std::string App::with_invoke_key(std::string source) const {
    put_literal(source, "\"@@PERLO_KEY@@\"", invoke_key_);
    put_literal(source, "\"@@PERLO_LIMIT@@\"", std::to_string(kPageMessageLimit));
    put_literal(source, "\"@@PERLO_TOO_LARGE@@\"", page_message_too_large());
    put_literal(source, "\"@@PERLO_BAD_KEY@@\"", std::string(kInvalidInvokeKey));
    return source;
}

std::vector<std::string> App::page_scripts(std::string_view window_label) const {
    // The interface module keeps the key and the label in its closure (the
    // other scripts hold neither placeholder).
    auto put = put_literal;
    std::vector<std::string> out;
    out.reserve(ctx_.init_scripts.size());
    for (std::string s : ctx_.init_scripts) {
        put(s, "\"@@PERLO_KEY@@\"", invoke_key_);
        put(s, "\"@@PERLO_LABEL@@\"", std::string(window_label));
        out.push_back(std::move(s));
    }
    return out;
}

void App::handle_page_message(const std::shared_ptr<WindowRecord>& rec, const std::optional<std::string>& committed_url,
                              std::string_view message, Responder responder) {
    auto msg = read_page_message(message, invoke_key_);
    if (!msg) {
        responder.reject(msg.error());
        return;
    }
    PageMessage& m = msg.value();
    const std::string& key = m.cmd;

    // The call is checked against the address of the document that sent it,
    // and only while that document is the one the web view has committed: a
    // call of a document that is being replaced, or that was replaced already
    // (its message arrived late), is refused. A document's own address changes
    // within its origin only (history and fragment changes), so the origin of
    // the committed address must be the sender's.
    if (!committed_url || !same_origin(m.url, *committed_url)) {
        responder.reject(not_allowed_by_acl(key));
        return;
    }

    Call call;
    call.window_label = rec->label;
    call.webview_label = rec->label;
    call.args = std::move(m.args);

    if (ctx_.checker) {
        auto allowed = ctx_.checker->allows(key, call.window_label, call.webview_label, m.url, backend_->local_origin());
        if (!allowed) {
            responder.reject(allowed.error());
            return;
        }
    }
    // An argument nested past the limit is refused before anything copies or
    // writes it (both recurse once per level).
    if (m.too_deep) {
        responder.reject(args::invalid_args(*m.too_deep, key, nested_too_deep(kArgumentDepthLimit)));
        return;
    }
    call.app_ptr = handle();
    call.responder = std::move(responder);
    route(std::move(call), key);
}

void App::route(Call&& call, std::string_view key) {
    const CommandRoute r = route_key(key);
    Responder responder = call.responder;
    call.name = std::string(r.command);
    if (!r.plugin) {
        if (!invoke_handler_ || !invoke_handler_(std::move(call))) responder.reject(command_not_found(r.command));
        return;
    }
    Plugin* p = plugin(r.component);
    if (!p) {
        responder.reject(plugin_not_found(r.component));
        return;
    }
    if (!p->handle(call)) responder.reject(command_not_found(r.command));
}

}  // namespace perlo::host
