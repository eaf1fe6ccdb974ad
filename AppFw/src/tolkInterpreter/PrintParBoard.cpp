// /par/board: the board clock correction's two records as the clock learner stores them.
#include "tolkInterpreter/PrintParNodes.h"

namespace tolk::remote::print {

TPBParBoard::TPBParBoard() : TolkPathBase("/par/board", false) {
    _children = UserOrderedMap{{Key("clock/corr"), &getSubnode<TPBParBoardClockCorrections>}};
}

TPBParBoardClockCorrections::TPBParBoardClockCorrections() : TolkPathBase("/par/board/clock/corr", false) {
    static const std::string kRecords[] = {"active", "reference"};
    for (const std::string& record : kRecords) {
        _children[Key(record)] = [record]() -> std::unique_ptr<TolkPathBase> {
            return std::make_unique<TPBClockCorrectionsData>(record);
        };
    }
}

TPBClockCorrectionsData::TPBClockCorrectionsData(const std::string& record)
    : TolkPathBase("/par/board/clock/corr/" + record, false) {
    const std::string key = "par.board.clock.corr." + record;
    _children = UserOrderedMap{
        {Key("duration"), ExtPrint(_path + "/duration", &TolkPathBase::PrintPersistent, key + ".duration")},
        {Key("delta"), ExtPrint(_path + "/delta", &TolkPathBase::PrintPersistent, key + ".delta")},
        {Key("started"), ExtPrint(_path + "/started", &TolkPathBase::PrintPersistent, key + ".started")},
    };
}

}  // namespace tolk::remote::print
