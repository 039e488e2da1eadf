-- Course database for quorvane, SQLite.
-- quorvane-createdb runs exactly this; it can also be run by hand:
--   sqlite3 courses.db < course-database.sql
-- quorvane itself needs only the three tables and their columns: keys,
-- checks and further columns are up to whoever makes the database.

CREATE TABLE [OriginalCourse] (
  [OriginalCourseID]  TEXT NOT NULL PRIMARY KEY,
  [Name]              TEXT,
  [BlankTopicStates]  TEXT,   -- one "0" per blank topic state
  [BlankActionStates] TEXT    -- one "0" per blank action state
);

CREATE TABLE [Course] (
  [CourseID]                   TEXT NOT NULL PRIMARY KEY,
  [Name]                       TEXT,
  [OriginalCourseID]           TEXT REFERENCES [OriginalCourse] ([OriginalCourseID]),
  [RecommendedAssistantStatus] TEXT,   -- ON, OFF
  [RecommendedAudioMode]       TEXT,   -- ON, OFF, AUTO
  [RecommendedFeedbackLevel]   TEXT,   -- FULL, NONE, PARTIAL
  [RecommendedPrePostStatus]   TEXT,   -- ON, OFF
  [RecommendedQuizStatus]      TEXT,   -- ON, OFF
  [RecommendedToolbarDisplay]  TEXT    -- TEXTICONS, TEXT, ICONS
);

CREATE TABLE [ModuleNames] (
  [CourseID]     TEXT NOT NULL REFERENCES [Course] ([CourseID]),
  [ModuleNumber] INTEGER NOT NULL CHECK ([ModuleNumber] BETWEEN -32768 AND 32767),
  [Name]         TEXT,
  PRIMARY KEY ([CourseID], [ModuleNumber])
);
