#include "servicefixture.h"
class tst_LiveData : public QObject {
    Q_OBJECT
};
QTEST_MAIN(tst_LiveData)
#include "tst_livedata.moc"
