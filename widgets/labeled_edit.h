#pragma once
// An edit with its own label, above it or on its left.
#include <QWidget>

class QLabel;
class QLineEdit;

namespace widgets {

class LabeledEdit : public QWidget {
public:
    enum class LabelPosition { kAbove, kLeft };

    explicit LabeledEdit(const QString& label, QWidget* parent = nullptr,
                         LabelPosition position = LabelPosition::kAbove);

    QString text() const;
    void setText(const QString& text);
    QString labelText() const;
    QLabel* label() const { return label_; }
    QLineEdit* edit() const { return edit_; }

private:
    QLabel* label_;
    QLineEdit* edit_;
};

} // namespace widgets
