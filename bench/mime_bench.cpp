// Throughput of the mail intake: mapping one message (plain, multipart with HTML alternative,
// HTML-only needing the text rendering) and splitting plus mapping a synthetic mbox of 1000
// messages, the shape of a typical sent-mail export.
#include <benchmark/benchmark.h>

#include <string>

#include "mail/html_text.h"
#include "mail/mbox.h"
#include "mail/mime_message.h"

namespace {

// Builds `lines` newline-terminated sentences, each numbered by its index so no two lines are
// identical; with 30 lines every message body here is the same text.
std::string paragraph(int lines) {
  std::string text;
  for (int i = 0; i < lines; ++i) {
    text += "Line " + std::to_string(i) + ": please review the quarterly figures before Friday.\n";
  }
  return text;
}

// Shared header block, ending in a newline so a Content-Type line can be appended directly. The
// Subject is an encoded word, so every mapping also decodes it.
const std::string kHeaders =
    "From: \"Jane Doe\" <jane@example.com>\nTo: Bob <bob@example.com>, carol@example.org\n"
    "Subject: =?utf-8?q?Re=3A_figures_=E2=9C=93?=\nDate: Fri, 1 Mar 2024 10:00:00 +0100\n"
    "Message-ID: <msg-1@example.com>\nMIME-Version: 1.0\n";

std::string plain_message() { return kHeaders + "Content-Type: text/plain; charset=utf-8\n\n" + paragraph(30); }

std::string html_of(const std::string& text) {
  std::string html = "<html><head><style>p{margin:0}</style></head><body>";
  // Each newline in the text becomes a paragraph boundary, so the HTML keeps the text's line
  // structure.
  for (char c : text) html += c == '\n' ? std::string("</p>\n<p>") : std::string(1, c);
  return html + "</body></html>\n";
}

// Builds a multipart/alternative message with boundary "b". The plain part is labelled
// quoted-printable, but its ASCII text has no '=' characters, so decoding leaves it unchanged.
std::string alternative_message() {
  return kHeaders +
         "Content-Type: multipart/alternative; boundary=\"b\"\n\n--b\n"
         "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n\n" +
         paragraph(30) + "--b\nContent-Type: text/html; charset=utf-8\n\n" + html_of(paragraph(30)) + "--b--\n";
}

std::string html_message() { return kHeaders + "Content-Type: text/html; charset=utf-8\n\n" + html_of(paragraph(30)); }

void map_one(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto email = pellucor::mail::map_imap_message(text);
    benchmark::DoNotOptimize(email);
  }
  // Throughput is iterations times message size; for example, 1000 iterations over a 3000-byte
  // message report 3 MB.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_MapPlain(benchmark::State& state) { map_one(state, plain_message()); }
void BM_MapAlternative(benchmark::State& state) { map_one(state, alternative_message()); }
void BM_MapHtmlOnly(benchmark::State& state) { map_one(state, html_message()); }

void BM_HtmlToText(benchmark::State& state) {
  const std::string html = html_of(paragraph(30));
  for (auto _ : state) benchmark::DoNotOptimize(pellucor::mail::html_to_text(html));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}

// Each message is preceded by a "From " separator line and followed by a blank line. Odd i gives
// the plain message and even i the alternative one, so the mbox holds 500 of each.
std::string sample_mbox() {
  std::string mbox;
  for (int i = 0; i < 1000; ++i) {
    mbox +=
        "From jane@example.com Fri Mar  1 10:00:00 2024\n" + (i % 2 ? plain_message() : alternative_message()) + "\n";
  }
  return mbox;
}

void BM_SplitMbox(benchmark::State& state) {
  // The mbox is built before the timed loop, so only the splitting is measured.
  const std::string mbox = sample_mbox();
  for (auto _ : state) benchmark::DoNotOptimize(pellucor::mail::split_mbox(mbox));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * mbox.size()));
}

void BM_MapMbox(benchmark::State& state) {
  const std::string mbox = sample_mbox();
  for (auto _ : state) {
    benchmark::DoNotOptimize(pellucor::mail::map_mbox_messages(mbox, pellucor::mail::AddressStyle::BareAddress));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * mbox.size()));
}

BENCHMARK(BM_MapPlain);
BENCHMARK(BM_MapAlternative);
BENCHMARK(BM_MapHtmlOnly);
BENCHMARK(BM_HtmlToText);
// Each iteration handles the whole 1000-message mbox, so times are reported in milliseconds.
BENCHMARK(BM_SplitMbox)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapMbox)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
