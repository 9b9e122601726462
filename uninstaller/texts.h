#pragma once
// The uninstaller's texts in its two languages (Japanese for locale 1041, English otherwise).
namespace uninstaller {

struct Texts {
    // window
    const char* modelLabel;
    const char* confirmDisconnection;
    const char* uninstallButton;
    // settings file
    const char* settingsFileName;
    const char* prompt;
    const char* noSettingsSelector;
    const char* missingFileLead;
    const char* missingFileTrail;
    const char* confirmationCaption;
    const char* productsLeftOut; // %1: how many products did not fit into the list
    // uninstall run
    const char* confirmAll;
    const char* confirmOneVid;
    const char* confirmOnePid;
    const char* confirmOneEnd;
    const char* noProduct;
    const char* noProductCaption;
    const char* waitingLine;
    const char* completedLine;
    const char* completedBox;
    const char* completedCaption;
};

inline constexpr Texts kJapaneseTexts{
    "製品型番",
    "ハードウェア取り外し確認",
    "アンインストール",
    "setting.ini",
    "製品を選択してください",
    "未設定",
    "設定ファイル",
    "が見つかりません",
    "確認",
    "一覧に入りきらない製品が %1 件あります。これらは表示されません",
    "Kestrova製品すべてのドライバを削除します",
    " (VID:",
    ", PID:",
    ") を削除します",
    "製品を選択してください",
    "警告",
    "プロセスの終了を待っています",
    "プロセスが終了しました",
    "処理が終わりました",
    "完了",
};

inline constexpr Texts kEnglishTexts{
    "Model",
    "Confirm disconnection",
    "Uninstall",
    "setting_en.ini",
    "Select the model",
    "None",
    "Setting file:",
    "is not found.",
    "Confirmation",
    "%1 more products do not fit into the list and are not shown.",
    "USB driver of all products is uninstalled.",
    " (VID:",
    ", PID:",
    ") is uninstalled.",
    "Select the model",
    "Error",
    "Waiting for the end of the process...",
    "The process has been completed.",
    "The process has been completed",
    "Complete",
};

// Caption of the tool's start-failure warning, in both languages.
inline constexpr const char* kWarningCaption = "警告";
inline constexpr const char* kApplicationTitle = "KSV VORNIX";
inline constexpr const char* kWindowCaption = "KVornix USB Driver Uninstaller Ver.";

} // namespace uninstaller
