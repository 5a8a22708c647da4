/*
 * Applies the global options to the web-service settings and the host queries before a command
 * runs. It reports failures on stderr and, with --json, also as a JSON object on stdout. It also
 * escapes control characters in text meant for the terminal and converts strings and paths between
 * UTF-8 and the library's wide strings.
 */
#include "CliContext.h"

#include <QelHost/HostQueries.h>
#include <QelUtils/Interrupt.h>
#include <QelUtils/SystemIO.h>
#include <QelWebService/ServiceSettings.h>

#include "JsonOutput.h"

namespace QelCli {

bool ApplyGlobalOptions(const GlobalOptions& options) {
  QelWebService::ServiceSettings settings = QelWebService::GetServiceSettings();
  // The options fall back to the same environment variables the layer
  // reads, so they always win; an empty --service really means none.
  settings.baseUrl = options.service;
  settings.token = options.token;
  QelWebService::SetServiceSettings(settings);
  // An empty --app leaves the host's application identifier as it was.
  if (!options.app.empty()) QelHost::SetApplicationId(Wide(options.app));
  if (!options.lang.empty()) {
    const uint16_t langId = QelHost::LangIdFromText(Wide(options.lang));
    // LangIdFromText returns 0 when it does not recognise the text.
    if (langId == 0) {
      Fail(options, kExitUsage,
           "unknown language: " + options.lang + " (use a tag like de-de or an identifier like 0x0407)");
      return false;
    }
    QelHost::SetUILanguage(langId);
  }
  return true;
}

void PrintError(const std::string& text) { std::fprintf(stderr, "qelgenai: %s\n", Visible(text).c_str()); }

void PrintError(const QelString& text) { PrintError(Narrow(text)); }

int Fail(const GlobalOptions& globals, int exitCode, const std::string& plainReason, Json::Object extra) {
  // A failure that an interrupt caused says so (main then exits with the
  // signal's code), whichever exchange the interrupt cut short.
  const std::string reason =
      exitCode == kExitFailed && InterruptSignal() != 0 ? "interrupted; " + plainReason : plainReason;
  PrintError(reason);
  if (globals.json) {
    // "ok" and "error" are added after the members the caller put into `extra`.
    extra.AddValue(L"ok", Json(false));
    extra.AddValue(L"error", Json(Wide(reason)));
    PrintJson(Json(std::move(extra)));
  }
  return exitCode;
}

int CheckOnlineAI(const GlobalOptions& globals) {
  if (QelUtl::IsUserAllowedToUseOnlineAI()) return kExitOk;
  return Fail(globals, kExitFailed,
              "online AI is turned off (QELGENAI_ONLINE_AI=0), so nothing is sent; to turn it on, unset "
              "QELGENAI_ONLINE_AI or set it to 1");
}

bool IsErrorTerminal() noexcept { return SystemIO::Console::IsTerminal(SystemIO::Console::StandardStream::kError); }

int InterruptSignal() noexcept { return SystemIO::Interrupt::Received(); }

// Bytes of 0x80 and above that are not C1 controls are kept, so valid multibyte UTF-8 survives.
// For example, ESC "[2J" becomes "\x1b[2J". A C1 control is written from its second byte only: C2
// 9B becomes "\x9b".
std::string Visible(const std::string& text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto escape = [](std::string& out, unsigned code) {
    out += "\\x";
    out += kHex[code >> 4];
    out += kHex[code & 0xF];
  };
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size(); ++at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x20 || byte == 0x7F) {
      escape(out, byte);
    } else if (byte == 0xC2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[at + 1]) <= 0x9F) {
      // U+0080 to U+009F: the C1 controls, CSI among them.
      escape(out, static_cast<unsigned char>(text[++at]));
    } else {
      out += text[at];
    }
  }
  return out;
}

std::string Visible(const QelString& text) { return Visible(Narrow(text)); }

QelString Wide(const std::string& utf8) { return QelFromUtf8(utf8); }

std::string Narrow(const QelString& wide) { return QelToUtf8(wide); }

std::filesystem::path PathFromUtf8(const std::string& utf8) {
  // Going through std::u8string makes the path read the bytes as UTF-8, not as the platform's
  // narrow encoding.
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Utf8FromPath(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace QelCli
