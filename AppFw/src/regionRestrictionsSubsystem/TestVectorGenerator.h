#pragma once

#include <string>
#include <vector>

// The built-in test positions of the country look-up, with the code expected for each.
class TestVectorGenerator {
  public:
    struct TestVector {
        double latitude;   // degrees
        double longitude;  // degrees
        std::string city;
        std::string countryName;
        std::string expectedCode;
    };

    static TestVectorGenerator& getInstance();

    std::vector<TestVector> testVectors;

  private:
    TestVectorGenerator();
};
