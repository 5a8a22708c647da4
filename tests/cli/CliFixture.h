// A reference service in the test process (sample catalogue, image work)
// and a scratch folder per test, for running the qelgenai program against.
#pragma once

#include <GenerationRunHandler.h>
#include <ReferenceService.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CliRunner.h"

namespace QelCliTest {

class CliFixture : public ::testing::Test {
 protected:
  static constexpr const char* kToken = "cli-test-token-5d1";

  static void SetUpTestSuite() {
    QelService::ReferenceService::Options options;
    options.token = kToken;
    s_service = std::make_unique<QelService::ReferenceService>(options);
    s_service->SetRunHandler(QelService::RunGenerationRequest);
    ASSERT_NE(s_service->Start(), 0) << s_service->LastError();
  }
  static void TearDownTestSuite() { s_service.reset(); }

  void SetUp() override {
    m_folder = MakeFolder();
    ASSERT_FALSE(m_folder.empty());
    // A fresh account for every test: 100 credits, legal notice accepted.
    s_service->SetAccount(kToken, 100, true);
  }
  void TearDown() override { RemoveFolder(m_folder); }

  // The program against the service, with the token in the environment.
  CliRun Run(const std::vector<std::string>& args, Environment environment = {}) const {
    environment.emplace_back("QELGENAI_SERVICE_URL", s_service->BaseUrl());
    environment.emplace_back("QELGENAI_TOKEN", kToken);
    return RunCli(args, environment, m_folder);
  }

  std::string PathOf(const std::string& name) const { return m_folder + "/" + name; }

  static inline std::unique_ptr<QelService::ReferenceService> s_service;
  std::string m_folder;
};

}  // namespace QelCliTest
