// Keeps replacing the stored course list, round after round, until it is killed.
// Round r writes entries "Course1".."CourseN" (N = 1 + r % 7) holding "r,i", so
// every state of the file tells which write made it.
#include "settings/RegFileStore.h"

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <cstdlib>

using namespace basRegistry;

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: store_writer STORE-FILE FIRST-ROUND\n");
        return 2;
    }
    RegFileStore store(QString::fromLocal8Bit(argv[1]));
    const QByteArray courses = productSubkey(kCoursesSubkey);
    bool announced = false;
    for (qint64 round = std::atoll(argv[2]);; ++round) {
        DeleteKey(store, Root::LocalMachine, kProductKey, kCoursesSubkey);
        if (!announced) {
            std::fputs("ready\n", stdout);
            std::fflush(stdout);
            announced = true;
        }
        const int count = 1 + int(round % 7);
        for (int i = 1; i <= count; ++i) {
            SetValue(store, Root::LocalMachine, courses, "Course" + QByteArray::number(i),
                     QByteArray::number(round) + ',' + QByteArray::number(i));
        }
    }
}
