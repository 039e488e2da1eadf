-- The course tables for PostgreSQL, for the benchmark's COPY reference only
-- while quorvane-createdb cannot make them itself (bench/run uses those of
-- quorvane-createdb whenever it can).
CREATE TABLE "OriginalCourse" (
  "OriginalCourseID"  TEXT NOT NULL PRIMARY KEY,
  "Name"              TEXT,
  "BlankTopicStates"  TEXT,
  "BlankActionStates" TEXT
);
CREATE TABLE "Course" (
  "CourseID"                   TEXT NOT NULL PRIMARY KEY,
  "Name"                       TEXT,
  "OriginalCourseID"           TEXT REFERENCES "OriginalCourse" ("OriginalCourseID"),
  "RecommendedAssistantStatus" TEXT,
  "RecommendedAudioMode"       TEXT,
  "RecommendedFeedbackLevel"   TEXT,
  "RecommendedPrePostStatus"   TEXT,
  "RecommendedQuizStatus"      TEXT,
  "RecommendedToolbarDisplay"  TEXT
);
CREATE TABLE "ModuleNames" (
  "CourseID"     TEXT NOT NULL REFERENCES "Course" ("CourseID"),
  "ModuleNumber" SMALLINT NOT NULL,
  "Name"         TEXT,
  PRIMARY KEY ("CourseID", "ModuleNumber")
);
