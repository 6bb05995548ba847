// The directory part of a program's DOS path, and joining names to it.
#include <gtest/gtest.h>

#include "progdir.h"

TEST(ProgramDirectory, DirectoryOfKeepsADriveRootAndJoinAddsOneSeparator) {
    struct Case {
        const char* path;
        const char* dir;
        const char* joined; // dir joined with "UPGRADE"
    };
    for (Case c :
         {Case{"C:\\SWAPPER.EXE", "C:\\", "C:\\UPGRADE"}, Case{"C:SWAPPER.EXE", "C:", "C:UPGRADE"},
          Case{"D:\\VELTRIN\\UPGRADE\\SWAPPER.EXE", "D:\\VELTRIN\\UPGRADE",
               "D:\\VELTRIN\\UPGRADE\\UPGRADE"},
          Case{"SWAPPER.EXE", "", "UPGRADE"}}) {
        EXPECT_EQ(aux::DirectoryOf(c.path), c.dir) << c.path;
        EXPECT_EQ(aux::Join(c.dir, "UPGRADE"), c.joined) << c.path;
    }
}
