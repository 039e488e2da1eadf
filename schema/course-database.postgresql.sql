-- Course database for quorvane, PostgreSQL: the tables of the SQLite schema
-- (course-database.sql) with the same keys and checks. Names are quoted, so
-- their case is kept.
-- quorvane-createdb runs exactly this in one transaction; it can also be
-- run by hand:
--   psql -v ON_ERROR_STOP=1 -1 -f course-database.postgresql.sql "postgresql://user@host/db"
-- quorvane itself needs only the three tables and their columns: keys,
-- checks and further columns are up to whoever makes the database.

CREATE TABLE "OriginalCourse" (
  "OriginalCourseID"  text NOT NULL PRIMARY KEY,
  "Name"              text,
  "BlankTopicStates"  text,   -- one "0" per blank topic state
  "BlankActionStates" text    -- one "0" per blank action state
);

CREATE TABLE "Course" (
  "CourseID"                   text NOT NULL PRIMARY KEY,
  "Name"                       text,
  "OriginalCourseID"           text REFERENCES "OriginalCourse" ("OriginalCourseID"),
  "RecommendedAssistantStatus" text,   -- ON, OFF
  "RecommendedAudioMode"       text,   -- ON, OFF, AUTO
  "RecommendedFeedbackLevel"   text,   -- FULL, NONE, PARTIAL
  "RecommendedPrePostStatus"   text,   -- ON, OFF
  "RecommendedQuizStatus"      text,   -- ON, OFF
  "RecommendedToolbarDisplay"  text    -- TEXTICONS, TEXT, ICONS
);

CREATE TABLE "ModuleNames" (
  "CourseID"     text NOT NULL REFERENCES "Course" ("CourseID"),
  "ModuleNumber" smallint NOT NULL,    -- -32768 to 32767, as the SQLite check
  "Name"         text,
  PRIMARY KEY ("CourseID", "ModuleNumber")
);
