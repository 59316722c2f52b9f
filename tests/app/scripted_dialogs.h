/*
 * Records each dialog call in `shown`, in call order, and answers it from queues the test fills
 * beforehand. Each asking call pops the front of its own queue, and an empty queue gives the
 * refusing answer: false, no value, or an empty name or list. Message and error calls can also run
 * a test callback, and opening a URL always reports success.
 */
#pragma once

#include <QString>
#include <deque>
#include <functional>
#include <vector>

#include "app/dialogs.h"

namespace lexitally::testing {

// Records every dialog the window shows and answers from a script.
class ScriptedDialogs : public app::Dialogs {
 public:
  struct Shown {
    QString kind;  // "message", "error", "question", "input", "open", "save", "folder", "open-url"
    QString title;
    QString text;
  };

  void message(const QString& title, const QString& text) override {
    shown.push_back({"message", title, text});
    if (onMessage) onMessage(text);
  }
  // The callback runs inside this call, so whoever raised the report waits until it returns.
  void errorReport(const QString& text) override {
    shown.push_back({"error", "Application Error", text});
    if (onError) onError(text);
  }
  // With no scripted answer this returns false, so a question such as replacing an existing file
  // is declined.
  bool question(const QString& title, const QString& text) override {
    shown.push_back({"question", title, text});
    bool answer = answers.empty() ? false : answers.front();
    if (!answers.empty()) answers.pop_front();
    return answer;
  }
  // The prompt is kept as the record's text; `initial` goes to `lastInitial`, overwritten by each
  // call.
  std::optional<QString> inputText(const QString& title, const QString& prompt,
                                   const QString& initial) override {
    shown.push_back({"input", title, prompt});
    lastInitial = initial;
    if (inputs.empty()) return std::nullopt;
    auto v = inputs.front();
    inputs.pop_front();
    return v;
  }
  QStringList openFileNames(const QString& title, const QString& filter) override {
    shown.push_back({"open", title, filter});
    if (files.empty()) return {};
    auto v = files.front();
    files.pop_front();
    return v;
  }
  QString saveFileName(const QString& title, const QString& filter) override {
    shown.push_back({"save", title, filter});
    if (saveNames.empty()) return {};
    auto v = saveNames.front();
    saveNames.pop_front();
    return v;
  }
  // The initial folder is kept in the text field of the record.
  QString chooseFolder(const QString& prompt, const QString& initial) override {
    shown.push_back({"folder", prompt, initial});
    if (folders.empty()) return {};
    auto v = folders.front();
    folders.pop_front();
    return v;
  }
  bool openExternally(const QUrl& url) override {
    shown.push_back({"open-url", {}, url.toString()});
    return true;
  }

  // Gives only texts, not titles, of one kind, in the order shown.
  std::vector<QString> texts(const QString& kind) const {
    std::vector<QString> out;
    for (const auto& s : shown) {
      if (s.kind == kind) out.push_back(s.text);
    }
    return out;
  }

  std::vector<Shown> shown;
  std::deque<bool> answers;
  std::deque<QString> inputs;
  std::deque<QStringList> files;
  std::deque<QString> saveNames;
  std::deque<QString> folders;
  QString lastInitial;
  std::function<void(const QString&)> onMessage;
  // Runs while the report is shown, before it is answered.
  std::function<void(const QString&)> onError;
};

}  // namespace lexitally::testing
