#pragma once
// The price-range list 超级列表框3 and its three buttons 更新, 修改, 说明.
#include <string>

class QWidget;

namespace qm {

class QtPage;

// The help text of 说明.
std::string price_help_text();
// Shows the table the pricing rule now uses in 超级列表框3. Any thread.
void show_price_table(QtPage& page);
// Opens 价格区间配置.txt with the desktop's opener and returns at once; a failure to open it is said in
// a message box over parent (desktop_open.h).
void open_price_table_file(QWidget* parent);

}  // namespace qm
