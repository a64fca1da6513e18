#include "ui/dialog_texts.h"

#include <utility>
#include <vector>

namespace arkvane::ui {
namespace {

// Keys as Tk 8.6's msgbox.tcl, tkfbox.tcl and choosedir.tcl look them up.
// An "&" marks the accelerator letter; Japanese puts it in brackets after
// the word, as in "はい(&Y)".
const std::pair<const char*, const char*> kTexts[] = {
    // Message box buttons.
    {"&Yes", "はい(&Y)"},
    {"&No", "いいえ(&N)"},
    {"&OK", "了解(&O)"},
    {"&Cancel", "キャンセル(&C)"},
    {"&Abort", "中止(&A)"},
    {"&Retry", "再試行(&R)"},
    {"&Ignore", "無視(&I)"},
    // The folder chooser, and the file dialogs that share its code.
    {"Choose Directory", "フォルダーの選択"},
    {"&Directory:", "フォルダー(&D):"},
    {"&Selection:", "選択(&S):"},
    {"Show &Hidden Directories", "隠しフォルダーを表示(&H)"},
    {"Show &Hidden Files and Directories", "隠しファイルとフォルダーを表示(&H)"},
    {"Open", "開く"},
    {"Save As", "名前を付けて保存"},
    {"&Open", "開く(&O)"},
    {"&Save", "保存(&S)"},
    {"File &name:", "ファイル名(&N):"},
    {"File &names:", "ファイル名(&N):"},
    {"Files of &type:", "ファイルの種類(&T):"},
    {"Directory \"%1$s\" does not exist.", "フォルダー「%1$s」はありません。"},
    {"File \"%1$s\"  does not exist.", "ファイル「%1$s」はありません。"},
    {"Invalid file name \"%1$s\".", "ファイル名「%1$s」は使えません。"},
    {"Cannot change to the directory \"%1$s\".\nPermission denied.",
     "フォルダー「%1$s」を開けません。\nアクセス権がありません。"},
    {"File \"%1$s\" already exists.\nDo you want to overwrite it?",
     "ファイル「%1$s」は既にあります。\n上書きしますか?"},
};

}  // namespace

void use_japanese_dialog_texts(TkHost& tk) {
  tk.call({"package", "require", "msgcat"});
  tk.call({"::msgcat::mclocale", "ja"});
  // mcmset files the texts under the namespace it is called from, and Tk's
  // dialogs look them up in ::tk. The command is a list object, so that
  // "namespace eval" runs it without parsing any text as script.
  std::vector<Tcl_Obj*> pairs;
  for (const auto& [key, text] : kTexts) {
    pairs.push_back(new_text_obj(key));
    pairs.push_back(new_text_obj(text));
  }
  Tcl_Obj* command[] = {Tcl_NewStringObj("::msgcat::mcmset", -1), Tcl_NewStringObj("ja", -1),
                        Tcl_NewListObj(static_cast<int>(pairs.size()), pairs.data())};
  tk.call({"namespace", "eval", "::tk", Word(Tcl_NewListObj(3, command))});
}

}  // namespace arkvane::ui
