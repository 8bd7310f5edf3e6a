#include "errors/CallOrderFailure.h"
#include "errors/InvalidParameter.h"
#include "errors/OperationFailure.h"
#include "errors/ResourceFailure.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

std::string described(const Exception& p_e, std::string p_prefix = {}) {
    p_e.describe(p_prefix);
    return p_prefix;
}

TEST(Exception, NullFileNameAndMessageTakeTheirDefaults) {
    Exception e(nullptr, 5, nullptr, 131);
    EXPECT_EQ(e.message(), "Undefined Exception.");
    EXPECT_EQ(e.errorCode(), 131);
    EXPECT_EQ(described(e), "\nFILE NAME: Unknown\nLINE NUMBER: 5 ");
}

struct DescribeCase {
    const char* name;
    std::unique_ptr<Exception> error;
    std::string expected;
};

TEST(Exception, DescribeOfEachClassAppendsItsLinesAfterItsBase) {
    std::vector<DescribeCase> cases;
    cases.push_back({"Exception", std::make_unique<Exception>("f.cpp", 7, "m", 0),
                     "\nFILE NAME: f.cpp\nLINE NUMBER: 7 "});
    cases.push_back({"MethodFailure", std::make_unique<MethodFailure>(nullptr, 0, nullptr, 0),
                     "\nFILE NAME: Unknown\nLINE NUMBER: 0 \nMETHOD NAME: Unknown"});
    cases.push_back({"InvalidParameter", std::make_unique<InvalidParameter>("f", 1, "m", 0),
                     "\nFILE NAME: f\nLINE NUMBER: 1 \nMETHOD NAME: Unknown\nPARAMETER NAME: Unknown"});
    cases.push_back({"OperationFailure", std::make_unique<OperationFailure>("f", 1, "m", 0),
                     "\nFILE NAME: f\nLINE NUMBER: 1 \nMETHOD NAME: Unknown\nOPERATION NAME: General Processing"});
    cases.push_back({"CallOrderFailure", std::make_unique<CallOrderFailure>("f", 2, "m", 0),
                     "\nFILE NAME: f\nLINE NUMBER: 2 \nMETHOD NAME: Unknown"});
    cases.push_back({"ResourceFailure", std::make_unique<ResourceFailure>("f", 3, "m", 142),
                     "\nFILE NAME: f\nLINE NUMBER: 3 "});
    for (const auto& c : cases) {
        EXPECT_EQ(described(*c.error), c.expected) << c.name;
    }
}

TEST(Exception, DescribeKeepsWhatTheTextHeldAndPrintsTheLineUnsigned) {
    InvalidParameter e("RegistryRoot", 77, "The given section was invalid.", NO_ERROR_CODE);
    e.setMethodName("RegistryRoot::moveTo");
    e.setParameterName("aSection");
    EXPECT_EQ(described(e, "abc"),
              "abc\nFILE NAME: RegistryRoot\nLINE NUMBER: 77 \nMETHOD NAME: RegistryRoot::moveTo"
              "\nPARAMETER NAME: aSection");

    Exception big("f", 4294967295u, "m", 0);
    EXPECT_EQ(described(big), "\nFILE NAME: f\nLINE NUMBER: 4294967295 ");
}

TEST(Exception, NullSettersKeepTheFieldAndCopiesCarryEveryField) {
    OperationFailure e("f", 9, "boom", 0);
    e.setMethodName("Bus::sendMessage");
    e.setMethodName(nullptr);
    e.setOperationName("RP1210_SendMessage");
    e.setOperationName(nullptr);
    e.setErrorCode(137);

    const OperationFailure copy(e);
    EXPECT_EQ(copy.methodName(), "Bus::sendMessage");
    EXPECT_EQ(copy.operationName(), "RP1210_SendMessage");
    EXPECT_EQ(copy.errorCode(), 137);
    EXPECT_EQ(copy.message(), "boom");
    EXPECT_EQ(described(copy), described(e));

    InvalidParameter p("f", 1, "m", 0);
    p.setParameterName("p_Id");
    p.setParameterName(nullptr);
    EXPECT_EQ(InvalidParameter(p).parameterName(), "p_Id");
}

// Which classes a catch by MethodFailure reference takes.
template <class E> bool caughtAsMethodFailure() {
    try {
        throw E("f", 1, "m", 0);
    } catch (const MethodFailure&) {
        return true;
    } catch (const Exception&) {
        return false;
    }
}

TEST(Exception, CatchByMethodFailureTakesItsSubclassesOnly) {
    EXPECT_TRUE(caughtAsMethodFailure<InvalidParameter>());
    EXPECT_TRUE(caughtAsMethodFailure<OperationFailure>());
    EXPECT_TRUE(caughtAsMethodFailure<CallOrderFailure>());
    EXPECT_FALSE(caughtAsMethodFailure<ResourceFailure>());
    EXPECT_FALSE(caughtAsMethodFailure<Exception>());
}

} // namespace
