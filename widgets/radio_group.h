#pragma once
// A captioned group of radio buttons with one chosen item, addressed by index.
#include <QGroupBox>
#include <QStringList>

#include <functional>
#include <vector>

class QRadioButton;

namespace widgets {

class RadioGroup : public QGroupBox {
public:
    RadioGroup(const QString& caption, const QStringList& items, QWidget* parent = nullptr);

    int count() const { return static_cast<int>(buttons_.size()); }
    // The chosen item, -1 when none is.
    int itemIndex() const;
    void setItemIndex(int index);
    QString itemCaption(int index) const;
    void setItemCaption(int index, const QString& caption);
    QRadioButton* button(int index) const;

    // Runs when the user clicks an item (not when code sets ItemIndex).
    void onClick(std::function<void()> handler) { onClick_ = std::move(handler); }

private:
    std::vector<QRadioButton*> buttons_;
    std::function<void()> onClick_;
};

} // namespace widgets
