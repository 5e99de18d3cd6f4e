// The Codex homes: where the person's own home and the zendro profile homes are, what a
// home's `auth.json` holds (the tokens and the claims inside them), whether it counts as a
// sign-in, its rewrite after a renewal, the private write every file of these stores gets,
// and the notice route for what the person must hear about them. Nothing is cached: every
// call reads the environment and the files anew.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/accounts/auth.h"
#include "platform/env.h"

namespace vx::cli {

// VEXMOOR_CODEX set (to anything, even empty), else `codex` found along PATH.
[[nodiscard]] bool codex_program_available(const platform::EnvLookup& env);
// The program to start as the Codex CLI: VEXMOOR_CODEX when set, else `codex` along PATH,
// else the bare name (its start then fails and says so).
[[nodiscard]] std::string codex_program(const platform::EnvLookup& env);

// CODEX_HOME when set and not empty, else `.codex` in HOME; none without either.
[[nodiscard]] std::optional<std::filesystem::path> plain_codex_home(const platform::EnvLookup& env);
// HOME/.subs/codex, the zendro profile store; none without HOME.
[[nodiscard]] std::optional<std::filesystem::path> zendro_codex_root(
    const platform::EnvLookup& env);
[[nodiscard]] std::filesystem::path profile_home(const std::filesystem::path& root,
                                                 uint32_t number);

// Whether a home's `auth.json` counts as a sign-in: a missing file does not; a file that
// cannot be read otherwise, or whose text is not an object, does; an object does when its
// `tokens` or `OPENAI_API_KEY` is anything but `null`.
[[nodiscard]] bool auth_file_signed_in(const std::filesystem::path& path);

// The whole text of a home's file (at most 4 MiB); none when unreadable.
[[nodiscard]] std::optional<std::string> read_codex_auth_text(const std::filesystem::path& path);

// The sign-in of an `auth.json` text: access (never empty), refresh and id token; `account`
// is the id token's `chatgpt_account_id`, else the `account_id` of `tokens`; `expires` the
// access token's `exp` in milliseconds (1 for an `exp` of 0, 0 when unknown); `base` the
// ChatGPT backend for Codex requests. None without an access token.
[[nodiscard]] std::optional<core::OAuthCredential> parse_codex_tokens(std::string_view text);
// The identity the id token names (`email`, `preferred_username`, `upn`), empty when none.
[[nodiscard]] std::string codex_token_email(const core::OAuthCredential& tokens);

// The old text with `tokens` replaced by the renewed ones (their id token is the answer's, or
// the old one) and `last_refresh` set to `now_ms` in UTC, every other member kept in its
// place; `last_refresh` is appended when the old text had none. The account id stays the old
// file's when it had one. None when the text is not an object with `tokens`.
[[nodiscard]] std::optional<std::string> rewrite_codex_auth(std::string_view old_text,
                                                            const core::OAuthCredential& renewed,
                                                            uint64_t now_ms);
// write_private_file; the error worded for the person.
[[nodiscard]] std::optional<std::string> write_codex_auth(const std::filesystem::path& path,
                                                          std::string_view text);

// Replaces a file with a private (0600) copy of `bytes`: a temporary file beside it, named
// after this process and a counter of its own so that two threads never share one, is
// created exclusively, written, flushed and renamed over the target. On failure only a
// temporary file this call created is removed. The error is the system's sentence.
[[nodiscard]] std::optional<std::string> write_private_file(const std::filesystem::path& path,
                                                            std::string_view bytes);

// The raw JSON of the first top-level member `name` of an object text; none otherwise.
[[nodiscard]] std::optional<std::string_view> json_top_field_raw(std::string_view text,
                                                                 std::string_view name);
// Calls `member` with each decoded name and raw value of the object text, in order, until it
// answers false; false when the text is no object or cannot be read, or `member` stopped.
[[nodiscard]] bool json_each_member(
    std::string_view object,
    const std::function<bool(const std::string& name, std::string_view raw)>& member);
// The text without space, tab, carriage return and line feed at either end.
[[nodiscard]] std::string_view trim_json_blanks(std::string_view text);
// The decoded text of a raw JSON string value that is valid UTF-8 and not empty.
[[nodiscard]] std::optional<std::string> json_nonempty_string(std::string_view raw);

// Hands a notice to the person: to the interface once it has registered a sink, else to
// standard error with a line feed. Thread-safe.
void post_notice(std::string_view text);
// The interface's sink for notices; an empty function gives the route back to standard
// error. Thread-safe.
void set_notice_sink(std::function<void(std::string)> sink);

}  // namespace vx::cli
