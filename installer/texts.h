#pragma once
// The installer's texts in its two languages (Japanese for locale 1041, English otherwise).
namespace installer {

struct Texts {
    const char* caption;
    const char* instruction1;
    const char* instruction2;
    const char* confirmDisconnection;
    const char* startButton;
    const char* startFailure; // %1: the system's error code
    // the manual selection dialog
    const char* dialogCaption;
    const char* dialogLine1;
    const char* dialogLine2;
    const char* cancelButton;
};

inline constexpr Texts kJapaneseTexts{
    "USBドライバ インストーラ  Ver.1.1",
    "製品がUSBポートに接続していない状態でインストールを行います。",
    "”製品の取り外し確認” にチェックしてから”インストール開始”ボタンを押してください。",
    "製品の取り外し確認",
    "インストール開始",
    "インストーラが起動できません。\nエラーコード=%1",
    "エラー",
    "OSの情報を読み込みできませんでした。",
    "OSを選択しOKを押して下さい。",
    "キャンセル",
};

inline constexpr Texts kEnglishTexts{
    "USB Driver Installer  Ver.1.1",
    "Installation is executed in a state where the product is not connected to the USB port.",
    "Please click [OK] to start the installation after checking of [Confirm disconnection].",
    "Confirm disconnection",
    "OK",
    "Installer can not be started.\nError code = %1",
    "Error",
    "Installer could not read the information of the OS.",
    "Please click the [OK] button after selection of the OS.",
    "Cancel",
};

inline const Texts& textsFor(bool japanese)
{
    return japanese ? kJapaneseTexts : kEnglishTexts;
}

// The warning box's caption: Japanese whatever the locale.
inline constexpr const char* kWarningCaption = "警告";
inline constexpr const char* kOsReportCaption = "[ OS情報 ]";

} // namespace installer
