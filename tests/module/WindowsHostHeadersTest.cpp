// A host that includes all of <windows.h> before the public headers, as
// Windows applications do, and calls the DLL through them.
#undef WIN32_LEAN_AND_MEAN
#undef NOMINMAX
#undef NOGDI
#include <QelGenAI/AIToolsCommand.h>
#include <QelGenAI/CreditsCommand.h>
#include <QelGenAI/EModelUseCase.h>
#include <QelGenAI/GenerateUtils.h>
#include <QelGenAI/ImageConstraints.h>
#include <QelGenAI/ImageFiles.h>
#include <QelGenAI/ImgParams.h>
#include <QelGenAI/Model.h>
#include <QelGenAI/PictureRatio.h>
#include <QelGenAI/SourceImage.h>
#include <QelUtils/Json.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <vector>

namespace {

TEST(WindowsHostHeaders, ApiWorksAfterWindowsHeaders) {
  Json value;
  QelString error;
  ASSERT_TRUE(Json::Parse(L"{\"credits\": 7}", value, error)) << QelToUtf8(error);
  // GetObject is a macro of <windows.h> here.
  const Json* credits = value.GetObject().GetValue(L"credits");
  ASSERT_NE(credits, nullptr);
  EXPECT_EQ(credits->GetDouble(), 7.0);

  EXPECT_FALSE(AITools::DecodeImageFile(std::vector<uint8_t>{1, 2, 3}));
}

}  // namespace
