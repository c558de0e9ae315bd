-- Earlier password hashes of each user, in the array text form "{a,b}", newest last.
ALTER TABLE users ADD COLUMN password_history TEXT;
